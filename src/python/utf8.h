#pragma once
// Small UTF-8 helpers for the tokenizer and the string decoder.
#include <cstddef>
#include <string>

namespace python {

// Decodes one code point of well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF) at `p`. Returns the number of bytes it
// takes, or 0 when the bytes there are not valid UTF-8.
std::size_t decode_utf8(const char* p, const char* end, char32_t& code_point);

// Appends a code point as UTF-8. Lone surrogates, which Python strings may
// hold through escapes, are written in the generalised three-byte form.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace python
