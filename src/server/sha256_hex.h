#pragma once
// SHA-256 of some bytes as 64 lowercase hexadecimal digits.
#include <string>
#include <string_view>

std::string sha256_hex(std::string_view bytes);
