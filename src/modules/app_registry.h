#pragma once
// The application registry: one module per enabled application, in the order
// of the configuration, built once before serving and never changed.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.h"
#include "modules/app_factory.h"
#include "modules/app_module.h"

struct RegistryEntry {
  std::string name;
  std::shared_ptr<AppModule> module;
  AppMode mode;  // as configured, not as the factory table supports
};

using AppRegistry = std::vector<RegistryEntry>;

// Modules that take the place of the factory for the application of that name.
using PresetModules = std::vector<std::pair<std::string, std::shared_ptr<AppModule>>>;

// `factories` are the program's rows (cli/app_factories.h). Never fails: an
// enabled application that cannot be served gets an UnavailableModule carrying
// the reason.
AppRegistry build_app_registry(const Config& config, const std::string& token, PresetModules preset_modules,
                               std::span<const AppFactory> factories);

// The module of the first entry whose name equals `name` byte for byte.
std::optional<std::shared_ptr<AppModule>> find_app(const AppRegistry& registry, std::string_view name);

// The message of a module whose configured mode its factory does not support.
std::string mode_mismatch_text(AppMode configured, std::string_view name, AppMode supported);
