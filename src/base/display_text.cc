/*
 * float_text lays out the digits and point position from shortest_digits as a plain decimal or in
 * exponent form. quoted_text escapes a string one byte at a time.
 */
#include "base/display_text.h"

#include <fmt/format.h>

#include <cmath>
#include <utility>

namespace {

// The shortest digits of a finite double and the position of its decimal
// point relative to them, taken from fmt's shortest round-trip form.
std::pair<std::string, int> shortest_digits(double value) {
  // The sign is dropped here; float_text adds it back through signbit, which also catches -0.0.
  const std::string text = fmt::format("{}", std::fabs(value));
  const std::size_t exponent_at = text.find('e');
  const std::string mantissa = text.substr(0, exponent_at);
  const int exponent = exponent_at == std::string::npos ? 0 : std::stoi(text.substr(exponent_at + 1));
  const std::size_t dot = mantissa.find('.');
  std::string digits = mantissa;
  // point counts the digits before the decimal point. For "1.5e-07": dot 1 plus exponent -7 gives
  // point -6, digits "15".
  int point = static_cast<int>(dot == std::string::npos ? mantissa.size() : dot) + exponent;
  if (dot != std::string::npos) digits.erase(dot, 1);
  std::size_t leading = 0;
  while (leading + 1 < digits.size() && digits[leading] == '0') ++leading;
  digits.erase(0, leading);
  point -= static_cast<int>(leading);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // Zero gets point 1 so it prints as "0.0".
  if (digits == "0") point = 1;
  return {digits, point};
}

}  // namespace

std::string float_text(double value) {
  auto [digits, point] = shortest_digits(value);
  const int length = static_cast<int>(digits.size());
  std::string text = std::signbit(value) ? "-" : "";
  // Whole numbers are padded with zeros: digits "15" with point 3 give "150.0". 1e16 has point 17
  // and falls to exponent form.
  if (point >= length && point <= 16) {
    text += digits + std::string(static_cast<std::size_t>(point - length), '0') + ".0";
  } else if (point > 0 && point <= 16) {
    text += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    text += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else {
    text += digits.substr(0, 1);
    if (length > 1) text += "." + digits.substr(1);
    // Digits "15" with point -6 give "1.5e-7".
    text += "e" + std::to_string(point - 1);
  }
  return text;
}

std::string quoted_text(const std::string& value) {
  std::string text = "\"";
  for (unsigned char c : value) {
    switch (c) {
      case '"': text += "\\\""; break;
      case '\\': text += "\\\\"; break;
      case '\n': text += "\\n"; break;
      case '\r': text += "\\r"; break;
      case '\t': text += "\\t"; break;
      case '\0': text += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f)
          text += fmt::format("\\u{{{:x}}}", c);
        else
          text += static_cast<char>(c);
    }
  }
  return text + "\"";
}
