/*
 * Resolves the configuration, state and optional runtime directories from the environment. Each
 * base comes first from a program-specific override, which must be absolute or the whole
 * resolution fails. Next comes the matching XDG variable, used only when absolute and otherwise
 * skipped without error, then a default under HOME. The program's own subdirectory is joined onto
 * each base. The runtime base has no HOME default, so it stays empty when neither of its variables
 * gives it.
 */
#include "config/base_dirs.h"

#include <cstdlib>

#include "base/paths.h"

namespace {

constexpr std::string_view PROGRAM_DIR = "quillmote-mcp";

// The variable's value when it is set and not empty.
std::optional<std::string> non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset, so QUILLMOTE_CONFIG_DIR= falls through to XDG_CONFIG_HOME.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

using Fallback = std::expected<std::string, ConfigError> (*)();

std::expected<std::string, ConfigError> require_absolute_override(const char* name, std::string value) {
  if (is_absolute_path(value)) return value;
  return std::unexpected(ConfigError::Environment{std::string(name) + " must be an absolute path"});
}

std::expected<std::string, ConfigError> home_dir() {
  const auto home = non_empty_env("HOME");
  if (!home) return std::unexpected(ConfigError::Environment{"cannot determine the home directory"});
  if (!is_absolute_path(*home)) {
    return std::unexpected(ConfigError::Environment{"the home directory must be an absolute path"});
  }
  return *home;
}

std::expected<std::string, ConfigError> default_config_home() {
  auto home = home_dir();
  if (!home) return home;
  return join_path(*home, ".config");
}

std::expected<std::string, ConfigError> default_state_home() {
  auto home = home_dir();
  if (!home) return home;
  return join_path(join_path(*home, ".local"), "state");
}

std::expected<std::string, ConfigError> resolve_base_dir(const char* override_name, const char* standard_name,
                                                         Fallback fallback) {
  if (auto value = non_empty_env(override_name)) return require_absolute_override(override_name, std::move(*value));
  // A relative XDG value is ignored rather than refused. For example, XDG_CONFIG_HOME=conf with
  // HOME=/home/u gives /home/u/.config, and then /home/u/.config/quillmote-mcp.
  if (auto value = non_empty_env(standard_name); value && is_absolute_path(*value)) return *value;
  return fallback();
}

}  // namespace

std::expected<BaseDirs, ConfigError> resolve_base_dirs() {
  auto config_base = resolve_base_dir("QUILLMOTE_CONFIG_DIR", "XDG_CONFIG_HOME", default_config_home);
  // The configuration base is resolved first, so when both fail only its error is returned.
  if (!config_base) return std::unexpected(config_base.error());
  auto state_base = resolve_base_dir("QUILLMOTE_STATE_DIR", "XDG_STATE_HOME", default_state_home);
  if (!state_base) return std::unexpected(state_base.error());

  std::optional<std::string> runtime_base;
  if (auto value = non_empty_env("QUILLMOTE_RUNTIME_DIR")) {
    auto checked = require_absolute_override("QUILLMOTE_RUNTIME_DIR", std::move(*value));
    if (!checked) return std::unexpected(checked.error());
    runtime_base = std::move(*checked);
  } else if (auto standard = non_empty_env("XDG_RUNTIME_DIR"); standard && is_absolute_path(*standard)) {
    runtime_base = std::move(*standard);
  }

  BaseDirs dirs{join_path(*config_base, PROGRAM_DIR), join_path(*state_base, PROGRAM_DIR), std::nullopt};
  if (runtime_base) dirs.runtime_dir = join_path(*runtime_base, PROGRAM_DIR);
  return dirs;
}

std::optional<std::string> absolute_home_or_none() {
  auto home = non_empty_env("HOME");
  // Unlike home_dir, a missing or relative HOME is no error here, just no value.
  if (home && is_absolute_path(*home)) return home;
  return std::nullopt;
}
