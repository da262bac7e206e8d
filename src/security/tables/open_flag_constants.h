#pragma once
// The os.O_* constants as Python's os module defines them on Linux x86-64,
// where the server runs, and which of their bits make os.open write.
#include <cstdint>
#include <optional>
#include <string_view>

// O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND: a flags value with one of
// these bits opens the file for writing or changes it.
inline constexpr std::int64_t WRITE_FLAG_BITS = 0x643;

// The value of the constant named `name` (without its module), none when os
// has no such constant.
std::optional<std::int64_t> os_open_flag_value(std::string_view name);

// Whether the name is one of the five write flags.
bool is_write_flag_name(std::string_view name);
