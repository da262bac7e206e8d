#pragma once
// Process ids as the launch record and the process directory write them.
#include <cstdint>
#include <optional>
#include <string_view>

// One or more ASCII digits with an optional single leading "+", at most
// 4294967295; leading zeros are allowed, nothing else is.
std::optional<std::uint32_t> parse_pid_number(std::string_view text);
