#pragma once
// Values as messages show them, beside the path display of base/utf8.h: a
// floating-point number and a quoted string in the forms the decoder of the
// tools' parameters names what it did not expect.
#include <string>

// Plain decimals with at least one fractional digit between 1e-5 and 1e16,
// exponent notation ("1e16", "1.5e-7") outside; the shortest digits that read
// back as the same number. `value` is finite.
std::string float_text(double value);

// In double quotes, with quotes, backslashes and control bytes escaped ("\n",
// "\0", "\u{1b}"); other bytes are kept as they are.
std::string quoted_text(const std::string& value);
