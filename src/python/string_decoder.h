#pragma once
// Decoding of the text between the quotes of a string literal, of an f-string
// piece or of a format specification: escape sequences are processed, Python's
// way (named escapes \N{...} included), and doubled braces of f-string text are
// collapsed.
#include <cstdint>
#include <string_view>
#include <vector>

#include "python/arena.h"
#include "python/syntax_error.h"
#include "python/unknown_character_name.h"

namespace python {

struct StringDecodeOptions {
  bool raw = false;
  bool bytes = false;
  bool collapse_braces = false;  // f-string text: `{{` and `}}` stand for one brace
};

struct DecodedString {
  std::string_view value;  // in the arena, or a view of `body` when unchanged
  bool failed = false;
  SyntaxErrorKind error = SyntaxErrorKind::InvalidEscape;
  std::uint32_t error_offset = 0;  // within `body`
  // Named escapes whose name is not known, offsets within `body`; each one
  // stands as U+FFFD in `value`.
  std::vector<UnknownCharacterName> unknown_names;
};

DecodedString decode_string(std::string_view body, StringDecodeOptions options, Arena& arena);

// The value of an integer literal (any base, underscores allowed); sets
// `too_large` when it does not fit 64 bits.
std::uint64_t integer_literal_value(std::string_view text, bool& too_large);

}  // namespace python
