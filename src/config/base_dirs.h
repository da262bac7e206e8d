#pragma once
// The per-user base directories, each with "quillmote-mcp" appended.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "config/config_error.h"

struct BaseDirs {
  std::string config_dir;
  std::string state_dir;
  std::optional<std::string> runtime_dir;
};

// What both programs answer when they need the runtime directory and there is
// none.
inline constexpr std::string_view NO_RUNTIME_DIR_TEXT =
    "XDG_RUNTIME_DIR is not set; refusing to write volatile files elsewhere";

std::expected<BaseDirs, ConfigError> resolve_base_dirs();
std::optional<std::string> absolute_home_or_none();

// A path counts as absolute exactly when its first byte is "/".
inline bool is_absolute_path(std::string_view path) { return !path.empty() && path.front() == '/'; }
