/*
 * Plain value types for the validated configuration: hub size and time limits, security switches,
 * and one AppConfig per known application, all gathered in Config. Member defaults are the values
 * used when the file leaves a key out. Each type compares member by member, so two configurations
 * can be tested for equality directly.
 */
#pragma once
// The validated configuration both programs read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class AppMode { Tcp, Uno, CommandLine };

std::string_view app_mode_text(AppMode mode);

// Validation keeps each byte limit at 1024 or more, both timeouts between 1 and 4294967295, and
// max_timeout_s not below default_timeout_s.
struct HubLimits {
  std::uint64_t max_script_bytes = 262144;
  std::uint64_t max_output_bytes = 1048576;
  std::uint64_t max_line_bytes = 8388608;
  std::uint32_t default_timeout_s = 30;
  std::uint32_t max_timeout_s = 300;
  bool operator==(const HubLimits&) const = default;
};

struct SecurityConfig {
  bool allow_dangerous_scripts = false;
  bool audit_script_text = false;
  std::vector<std::string> extra_write_roots;
  bool operator==(const SecurityConfig&) const = default;
};

struct AppConfig {
  std::string name;
  std::optional<std::uint16_t> port;
  std::optional<std::uint16_t> uno_port;
  std::optional<std::uint16_t> bridge_port;
  AppMode mode = AppMode::Tcp;
  bool enabled = false;
  bool operator==(const AppConfig&) const = default;
};

struct Config {
  HubLimits limits;
  SecurityConfig security;
  std::vector<AppConfig> apps;  // one per row of DEFAULT_APPS (config/default_apps.h), in order
  bool operator==(const Config&) const = default;
};

Config default_config();
