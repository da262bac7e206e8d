#pragma once
// Unicode character names as Python's \N{...} escape reads them.
#include <optional>
#include <string_view>

namespace python {

// The character a name denotes: listed names and their aliases in any letter
// case, and the names given by rule (CJK UNIFIED IDEOGRAPH-<4 or 5 upper-case
// hex digits>, HANGUL SYLLABLE <jamo>), which like CPython's must be written
// in upper case. Named sequences are not characters and are not found.
std::optional<char32_t> lookup_character_name(std::string_view name);

}  // namespace python
