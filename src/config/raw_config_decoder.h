#pragma once
// Typed decoding of a parsed config.toml into RawConfig.
#include <toml++/toml.h>

#include <expected>

#include "config/config_error.h"
#include "config/raw_config.h"

// Every key outside the schema is refused. When a document has several
// problems, the one that comes first in the text is reported, with the
// position of the offending key or value.
std::expected<RawConfig, ConfigError::Syntax> decode_raw_config(const toml::table& document);
