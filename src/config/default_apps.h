#pragma once
// The applications the configuration knows, with their default mode and
// ports: the one list of them. The configuration has one AppConfig per row,
// in this order; a new application is a new row here (and a factory row in
// cli/app_factories.cc). Kept apart from config.h so that a new row
// recompiles only what reads the list.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "config/config.h"

struct DefaultApp {
  std::string_view name;
  AppMode mode;
  std::optional<std::uint16_t> port;
  std::optional<std::uint16_t> uno_port;
  std::optional<std::uint16_t> bridge_port;
};

inline constexpr auto DEFAULT_APPS = std::to_array<DefaultApp>({
    {"gimp", AppMode::Tcp, 9301, std::nullopt, std::nullopt},
    {"krita", AppMode::Tcp, 9302, std::nullopt, std::nullopt},
    {"blender", AppMode::Tcp, 9303, std::nullopt, std::nullopt},
    {"inkscape", AppMode::CommandLine, std::nullopt, std::nullopt, std::nullopt},
    {"libreoffice-writer", AppMode::Uno, std::nullopt, 2002, 9304},
    {"libreoffice-calc", AppMode::Uno, std::nullopt, 2002, 9304},
    {"libreoffice-impress", AppMode::Uno, std::nullopt, 2002, 9304},
});
