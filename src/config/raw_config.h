/*
 * Mirrors config.toml's three tables as plain structs that the decoder fills; an absent key stays
 * an empty optional, while the two security flags and enabled start as false, so for them an
 * absent key and false read alike.
 */
#pragma once
// config.toml as written: every key optional, nothing checked beyond its type.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct RawHub {
  std::optional<std::int64_t> max_script_bytes;
  std::optional<std::int64_t> max_output_bytes;
  std::optional<std::int64_t> max_line_bytes;
  std::optional<std::int64_t> default_timeout_s;
  std::optional<std::int64_t> max_timeout_s;
};

struct RawSecurity {
  bool allow_dangerous_scripts = false;
  bool audit_script_text = false;
  // An absent key leaves nullopt, which stays distinct from an empty list written as [].
  std::optional<std::vector<std::string>> extra_write_roots;
};

struct RawApp {
  bool enabled = false;
  std::optional<std::string> mode;
  std::optional<std::int64_t> port;
  std::optional<std::int64_t> uno_port;
  std::optional<std::int64_t> bridge_port;
};

struct RawConfig {
  std::optional<RawHub> hub;
  std::optional<RawSecurity> security;
  std::optional<std::map<std::string, RawApp>> apps;  // by name, in byte order
};
