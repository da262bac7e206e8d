#pragma once
// Loading config.toml: bounded private read, UTF-8 check, TOML parse, typed
// decoding that refuses every key outside the schema, then validation.
#include <expected>
#include <string>

#include "config/config.h"
#include "config/config_error.h"
#include "config/raw_config.h"

inline constexpr std::uint64_t CONFIG_FILE_LIMIT = 1048576;
inline constexpr std::string_view CONFIG_FILE_NAME = "config.toml";

std::expected<Config, ConfigError> load_config(const std::string& config_dir);

// Decodes config text that is already known to be valid UTF-8.
std::expected<RawConfig, ConfigError> parse_raw_config(std::string_view text);
