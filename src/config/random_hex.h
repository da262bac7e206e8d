#pragma once
// Random bytes from the system's source, as lower-case hexadecimal text.
#include <cstddef>
#include <expected>
#include <string>

#include "config/hub_error.h"

// 2 * `bytes` hexadecimal digits; RandomUnavailable when the source fails.
std::expected<std::string, HubError> random_hex(std::size_t bytes);
