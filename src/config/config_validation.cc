/*
 * Turns the decoded file into a Config one section at a time: hub limits, then security, then a
 * check that every [apps] entry names a known application, then each default row merged with its
 * entry if there is one. Every helper returns the first problem as an Invalid error whose sentence
 * names the key, and no value is clamped. Absent sections and keys fall back to HubLimits,
 * SecurityConfig and the default rows.
 */
#include "config/config_validation.h"

#include <fmt/format.h>

#include <algorithm>

#include "config/default_apps.h"

namespace {

constexpr std::int64_t MAX_PORT = 65535;
constexpr std::int64_t MAX_U32 = 4294967295;

std::unexpected<ConfigError> invalid(std::string text) {
  return std::unexpected<ConfigError>(ConfigError::Invalid{std::move(text)});
}

// Accepts 1 to 4294967295, and the upper check is what makes the narrowing cast exact. So
// 4294967296 is refused as too large instead of wrapping to 0.
std::expected<std::uint32_t, ConfigError> checked_u32(std::optional<std::int64_t> written, std::int64_t fallback,
                                                      const std::string& name) {
  auto value = checked_setting(written, fallback, 1, false, name);
  if (!value) return std::unexpected(value.error());
  if (*value > MAX_U32) return invalid(name + " is too large");
  return static_cast<std::uint32_t>(*value);
}

std::expected<HubLimits, ConfigError> validate_hub(const std::optional<RawHub>& raw) {
  HubLimits limits;
  if (!raw) return limits;
  const HubLimits defaults;
  // Byte limits must be at least 1024 and have no upper bound. Because the minimum is positive,
  // the cast to unsigned keeps the value.
  auto bytes = [](std::optional<std::int64_t> written, std::uint64_t fallback,
                  const char* name) -> std::expected<std::uint64_t, ConfigError> {
    auto value = checked_setting(written, static_cast<std::int64_t>(fallback), 1024, false, name);
    if (!value) return std::unexpected(value.error());
    return static_cast<std::uint64_t>(*value);
  };
  auto script = bytes(raw->max_script_bytes, defaults.max_script_bytes, "hub.max_script_bytes");
  if (!script) return std::unexpected(script.error());
  auto output = bytes(raw->max_output_bytes, defaults.max_output_bytes, "hub.max_output_bytes");
  if (!output) return std::unexpected(output.error());
  auto line = bytes(raw->max_line_bytes, defaults.max_line_bytes, "hub.max_line_bytes");
  if (!line) return std::unexpected(line.error());
  auto default_timeout = checked_u32(raw->default_timeout_s, defaults.default_timeout_s, "hub.default_timeout_s");
  if (!default_timeout) return std::unexpected(default_timeout.error());
  auto max_timeout = checked_max_timeout(raw->max_timeout_s);
  if (!max_timeout) return std::unexpected(max_timeout.error());
  // The comparison runs after both values are resolved. So default_timeout_s = 400 with
  // max_timeout_s absent is compared against the default 300 and refused.
  if (*max_timeout < *default_timeout) {
    return invalid("hub.max_timeout_s must not be smaller than hub.default_timeout_s");
  }
  return HubLimits{*script, *output, *line, *default_timeout, *max_timeout};
}

std::expected<SecurityConfig, ConfigError> validate_security(const std::optional<RawSecurity>& raw) {
  SecurityConfig security;
  if (!raw) return security;
  security.allow_dangerous_scripts = raw->allow_dangerous_scripts;
  security.audit_script_text = raw->audit_script_text;
  if (raw->extra_write_roots) security.extra_write_roots = *raw->extra_write_roots;
  const auto& roots = security.extra_write_roots;
  // The empty check must run first, because the next check reads front().
  if (std::ranges::any_of(roots, [](const std::string& root) { return root.empty(); })) {
    return invalid("security.extra_write_roots must be a list of non-empty strings");
  }
  if (std::ranges::any_of(roots, [](const std::string& root) { return root.front() != '/'; })) {
    return invalid("security.extra_write_roots entries must be absolute paths");
  }
  return security;
}

// Builds the comma-separated list for the unknown-application message, such as gimp, krita,
// blender, in row order.
std::string known_app_names() {
  std::string names;
  for (const auto& app : DEFAULT_APPS) {
    if (!names.empty()) names += ", ";
    names += app.name;
  }
  return names;
}

// The inverse of app_mode_text, so the file uses the same words the example config prints: tcp,
// uno or cli.
std::optional<AppMode> parse_app_mode(std::string_view text) {
  for (AppMode mode : {AppMode::Tcp, AppMode::Uno, AppMode::CommandLine}) {
    if (app_mode_text(mode) == text) return mode;
  }
  return std::nullopt;
}

std::expected<std::optional<std::uint16_t>, ConfigError> checked_port(std::optional<std::int64_t> written,
                                                                      std::optional<std::uint16_t> fallback,
                                                                      const std::string& name) {
  // An unwritten port takes the row's default without the range check. That is how the default
  // uno_port 2002 stands, although a written port must lie between 1024 and 65535.
  if (!written) return fallback;
  auto value = checked_setting(written, 0, 1024, true, name);
  if (!value) return std::unexpected(value.error());
  return static_cast<std::uint16_t>(*value);
}

// Starts from the default row and the written enabled flag, then overrides the mode and each port
// only when written. A bad value stops with its own key in the message, for example
// apps.gimp.port.
std::expected<AppConfig, ConfigError> validate_app(const DefaultApp& row, const RawApp& raw) {
  const std::string name(row.name);
  AppConfig app{name, row.port, row.uno_port, row.bridge_port, row.mode, raw.enabled};
  if (raw.mode) {
    auto mode = parse_app_mode(*raw.mode);
    if (!mode) return invalid(fmt::format("apps.{}.mode must be one of: tcp, uno, cli", name));
    app.mode = *mode;
  }
  auto port = checked_port(raw.port, row.port, fmt::format("apps.{}.port", name));
  if (!port) return std::unexpected(port.error());
  auto uno_port = checked_port(raw.uno_port, row.uno_port, fmt::format("apps.{}.uno_port", name));
  if (!uno_port) return std::unexpected(uno_port.error());
  auto bridge_port = checked_port(raw.bridge_port, row.bridge_port, fmt::format("apps.{}.bridge_port", name));
  if (!bridge_port) return std::unexpected(bridge_port.error());
  app.port = *port;
  app.uno_port = *uno_port;
  app.bridge_port = *bridge_port;
  return app;
}

}  // namespace

std::string_view app_mode_text(AppMode mode) {
  switch (mode) {
    case AppMode::Tcp: return "tcp";
    case AppMode::Uno: return "uno";
    case AppMode::CommandLine: return "cli";
  }
  return "tcp";
}

Config default_config() {
  Config config;
  for (const auto& row : DEFAULT_APPS) {
    config.apps.push_back(AppConfig{std::string(row.name), row.port, row.uno_port, row.bridge_port, row.mode, false});
  }
  return config;
}

// Takes the written value, or else the fallback, and checks it. Ports must lie in [minimum,
// 65535]; other settings only need to reach minimum. A written port of 80 with minimum 1024 gives:
// apps.gimp.port must be between 1024 and 65535.
std::expected<std::int64_t, ConfigError> checked_setting(std::optional<std::int64_t> written, std::int64_t fallback,
                                                         std::int64_t minimum, bool is_port, const std::string& name) {
  const std::int64_t value = written.value_or(fallback);
  if (is_port && (value < minimum || value > MAX_PORT)) {
    return invalid(fmt::format("{} must be {}", name, fmt::format("between {} and {}", minimum, MAX_PORT)));
  }
  if (!is_port && value < minimum) {
    return invalid(fmt::format("{} must be {}", name, fmt::format("at least {}", minimum)));
  }
  return value;
}

std::expected<std::uint32_t, ConfigError> checked_max_timeout(std::optional<std::int64_t> written) {
  return checked_u32(written, HubLimits{}.max_timeout_s, "hub.max_timeout_s");
}

std::expected<Config, ConfigError> validate_config(const RawConfig& raw) {
  auto limits = validate_hub(raw.hub);
  if (!limits) return std::unexpected(limits.error());
  auto security = validate_security(raw.security);
  if (!security) return std::unexpected(security.error());

  // A file without [apps] is treated like an empty table, so every application comes from its
  // default row.
  static const std::map<std::string, RawApp> NO_APPS;
  const auto& raw_apps = raw.apps ? *raw.apps : NO_APPS;
  // All names are checked before any application is validated, so an unknown name is reported even
  // when a known entry is also invalid.
  for (const auto& [name, app] : raw_apps) {
    if (std::ranges::none_of(DEFAULT_APPS, [&](const DefaultApp& row) { return row.name == name; })) {
      return invalid("unknown application in [apps]; known applications: " + known_app_names());
    }
  }

  Config config{*limits, *security, {}};
  // The result follows DEFAULT_APPS order, not the file's order. A row without an entry is
  // validated from a default-constructed RawApp.
  for (const auto& row : DEFAULT_APPS) {
    const auto found = raw_apps.find(std::string(row.name));
    auto app = validate_app(row, found != raw_apps.end() ? found->second : RawApp{});
    if (!app) return std::unexpected(app.error());
    config.apps.push_back(std::move(*app));
  }
  return config;
}
