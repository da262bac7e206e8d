#pragma once
// Turns the decoded file into Config: defaults, then the checks in their fixed
// order; the first problem is reported and nothing is clamped.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "config/config.h"
#include "config/config_error.h"
#include "config/raw_config.h"

std::expected<Config, ConfigError> validate_config(const RawConfig& raw);

std::expected<std::int64_t, ConfigError> checked_setting(std::optional<std::int64_t> written, std::int64_t fallback,
                                                         std::int64_t minimum, bool is_port, const std::string& name);

std::expected<std::uint32_t, ConfigError> checked_max_timeout(std::optional<std::int64_t> written);
