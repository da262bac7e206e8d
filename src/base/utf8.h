#pragma once
// UTF-8 as every part of both programs reads and writes it: well-formed means
// no overlong forms, no surrogates and nothing above U+10FFFF.
#include <cstddef>
#include <string>
#include <string_view>

// Decodes one code point of well-formed UTF-8 at `p`. Returns the number of
// bytes it takes, or 0 when the bytes there are not valid UTF-8.
std::size_t decode_utf8(const char* p, const char* end, char32_t& code_point);

// Appends a code point as UTF-8. Lone surrogates, which Python strings may
// hold through escapes, are written in the generalised three-byte form.
void append_utf8(std::string& out, char32_t code_point);

// Length of the valid UTF-8 sequence starting at `text[at]`, or 0 when the
// bytes there do not start one.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

bool is_valid_utf8(std::string_view text);

// Paths are raw bytes; messages are UTF-8. A path shown in a message has every
// ill-formed sequence replaced by U+FFFD (one per maximal ill-formed subpart).
std::string display_path(std::string_view bytes);
