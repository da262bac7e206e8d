#pragma once
// Paths are raw bytes; messages are UTF-8. A path shown in a message has every
// ill-formed sequence replaced by U+FFFD (one per maximal ill-formed subpart).
#include <string>
#include <string_view>

std::string display_path(std::string_view bytes);

// Length of the valid UTF-8 sequence starting at `text[at]`, or 0 when the
// bytes there do not start one.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

bool is_valid_utf8(std::string_view text);
