#pragma once
// Python hands a text path to the system encoded with the file-system
// encoding (UTF-8) and `surrogateescape`: a lone surrogate U+DC80..U+DCFF
// stands for the byte 0x80..0xFF. The analysis holds such a surrogate in the
// generalised three-byte form, so the path it resolves must be converted the
// same way to name the file Python would open.
#include <string>
#include <string_view>

std::string filesystem_bytes(std::string_view text);
