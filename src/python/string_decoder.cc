/*
 * Turns the text between a literal's quotes into its value, and reads the values of integer
 * literals. `decode_string` first checks whether anything needs work; if not, it returns a view of
 * the body itself. Otherwise it builds the value in a local string, stops at the first error with
 * its kind and body offset, and copies a successful result into the arena. Unknown `\N{...}` names
 * do not stop decoding: each one leaves U+FFFD in the value and an offset range.
 */
#include "python/string_decoder.h"

#include <string>

#include "base/utf8.h"
#include "python/character_names.h"

namespace python {
namespace {

constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// Gives 0 to 15 for a hex digit and -1 otherwise. Integer parsing also uses it for bases 2, 8 and
// 10, rejecting digits at or above the base.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True for any backslash unless raw, for any brace when collapsing, and for any high byte in
// bytes. For example, a raw plain string without braces is always returned unchanged.
bool needs_decoding(std::string_view body, StringDecodeOptions options) {
  for (char c : body) {
    if ((c == '\\' && !options.raw) || (options.collapse_braces && (c == '{' || c == '}')) ||
        (options.bytes && static_cast<unsigned char>(c) >= 0x80)) {
      return true;
    }
  }
  return false;
}

// Bytes keep only the low 8 bits, so octal `\777` (511) becomes byte 0xFF. Text values are written
// as UTF-8.
void append_value(std::string& out, char32_t value, bool bytes) {
  if (bytes) {
    out.push_back(static_cast<char>(value & 0xFF));
  } else {
    append_utf8(out, value);
  }
}

}  // namespace

DecodedString decode_string(std::string_view body, StringDecodeOptions options, Arena& arena) {
  DecodedString result;
  if (!needs_decoding(body, options)) {
    result.value = body;
    return result;
  }
  // Returns a copy of the result carrying the error. The partly built `out` is dropped, and
  // `value` stays empty.
  auto fail = [&](SyntaxErrorKind kind, std::size_t offset) {
    result.failed = true;
    result.error = kind;
    result.error_offset = static_cast<std::uint32_t>(offset);
    return result;
  };
  std::string out;
  out.reserve(body.size());
  const std::size_t n = body.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = body[i];
    // Checked before braces and escapes, so raw bytes literals are rejected too.
    if (options.bytes && static_cast<unsigned char>(c) >= 0x80) return fail(SyntaxErrorKind::NonAsciiInBytes, i);
    // `a{{b` becomes `a{b`. A single brace passes through unchanged.
    if (options.collapse_braces && (c == '{' || c == '}') && i + 1 < n && body[i + 1] == c) {
      out.push_back(c);
      i += 2;
      continue;
    }
    // Raw bodies keep every backslash. A backslash that is the last byte of the body is also kept
    // as is.
    if (c != '\\' || options.raw || i + 1 >= n) {
      out.push_back(c);
      ++i;
      continue;
    }
    const std::size_t escape = i;
    const char e = body[i + 1];
    i += 2;
    switch (e) {
      // A backslash before a line end is a continuation and adds nothing. `\r\n` is consumed as
      // one line end.
      case '\n': break;
      case '\r':
        if (i < n && body[i] == '\n') ++i;
        break;
      case '\\': out.push_back('\\'); break;
      case '\'': out.push_back('\''); break;
      case '"': out.push_back('"'); break;
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'v': out.push_back('\v'); break;
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7': {
        char32_t value = static_cast<char32_t>(e - '0');
        // At most three octal digits in all: `\101` gives 1*64 + 0*8 + 1 = 65.
        for (int k = 0; k < 2 && i < n && body[i] >= '0' && body[i] <= '7'; ++k) {
          value = value * 8 + static_cast<char32_t>(body[i++] - '0');
        }
        append_value(out, value, options.bytes);
        break;
      }
      case 'x':
      case 'u':
      case 'U': {
        if (options.bytes && e != 'x') {
          out.push_back('\\');
          out.push_back(e);
          break;
        }
        const int digits = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        char32_t value = 0;
        for (int k = 0; k < digits; ++k) {
          const int h = i < n ? hex_value(body[i]) : -1;
          if (h < 0) return fail(SyntaxErrorKind::InvalidEscape, escape);
          value = value * 16 + static_cast<char32_t>(h);
          ++i;
        }
        // Rejects values past the last code point, such as `\U00110000`.
        if (value > 0x10FFFF) return fail(SyntaxErrorKind::InvalidEscape, escape);
        append_value(out, value, options.bytes);
        break;
      }
      case 'N': {
        if (options.bytes) {
          out.push_back('\\');
          out.push_back('N');
          break;
        }
        // \N{name}: the name runs to the first closing brace.
        if (i >= n || body[i] != '{') return fail(SyntaxErrorKind::InvalidEscape, escape);
        const std::size_t close = body.find('}', i);
        // A missing closing brace, or an empty name as in `\N{}`, is an error.
        if (close == std::string_view::npos || close == i + 1) return fail(SyntaxErrorKind::InvalidEscape, escape);
        const auto named = lookup_character_name(body.substr(i + 1, close - i - 1));
        if (named) {
          append_utf8(out, *named);
        } else {
          // A newer Python may know the name; the literal goes on without it.
          append_utf8(out, REPLACEMENT_CHARACTER);
          // The range covers the name between the braces, as offsets within the body.
          result.unknown_names.push_back(
              UnknownCharacterName{static_cast<std::uint32_t>(i + 1), static_cast<std::uint32_t>(close)});
        }
        i = close + 1;
        break;
      }
      default:
        // Unknown escapes keep their backslash.
        out.push_back('\\');
        // The backslash is kept and the character after it is read again as plain text, so `\q`
        // and `\8` stay as written.
        i = escape + 1;
        break;
    }
  }
  // Copied into the arena because `out` is destroyed on return.
  result.value = arena.copy(out);
  return result;
}

// `0x_ff` skips the prefix and the underscore, then reads f and f as 15*16 + 15 = 255. Reading
// stops at the first character that is not a digit of the base. The overflow test guarantees
// `value*base + digit` never exceeds `UINT64_MAX`; if it would, the result is `UINT64_MAX` with
// `too_large` set.
std::uint64_t integer_literal_value(std::string_view text, bool& too_large) {
  too_large = false;
  std::uint64_t base = 10;
  std::size_t i = 0;
  // A lone `0` stays decimal. Prefix letters are matched in either case, so `0B1` counts as
  // binary.
  if (text.size() > 1 && text[0] == '0') {
    const char marker = static_cast<char>(text[1] | 0x20);
    if (marker == 'x') base = 16, i = 2;
    if (marker == 'o') base = 8, i = 2;
    if (marker == 'b') base = 2, i = 2;
  }
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] == '_') continue;
    const int digit = hex_value(text[i]);
    if (digit < 0 || static_cast<std::uint64_t>(digit) >= base) break;
    if (value > (UINT64_MAX - static_cast<std::uint64_t>(digit)) / base) {
      too_large = true;
      return UINT64_MAX;
    }
    value = value * base + static_cast<std::uint64_t>(digit);
  }
  return value;
}

}  // namespace python
