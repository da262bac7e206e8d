/*
 * Normalises identifier text to NFKC through utf8proc and tests every decoded code point of the
 * result with one predicate. ASCII is tested directly. Above it, a fixed set of extra code points
 * is tried first, then a general-category switch. Because the same predicate serves every
 * position, digits are accepted as the first character too.
 */
#include "python/identifier.h"

#include <utf8proc.h>

#include <cstdlib>

#include "base/utf8.h"

namespace python {
namespace {

// Code points that Unicode lists as Other_ID_Start or Other_ID_Continue
// (kept for stability), which their general category alone would refuse.
bool is_other_identifier_code_point(char32_t c) {
  switch (c) {
    case 0x00B7:
    case 0x0387:
    case 0x1885:
    case 0x1886:
    case 0x19DA:
    case 0x200C:
    case 0x200D:
    case 0x2118:
    case 0x212E:
    case 0x309B:
    case 0x309C:
    case 0x30FB:
    case 0xFF65: return true;
    // The nine code points from 0x1369 to 0x1371 are accepted as one range instead of separate
    // cases.
    default: return c >= 0x1369 && c <= 0x1371;
  }
}

bool is_identifier_code_point(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  if (is_other_identifier_code_point(c)) return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_PC:
    // Unassigned here, but possibly a letter in a newer Unicode version.
    case UTF8PROC_CATEGORY_CN: return true;
    default: return false;
  }
}

}  // namespace

std::optional<std::string> nfkc_normalize(std::string_view text) {
  utf8proc_uint8_t* mapped = nullptr;
  const utf8proc_ssize_t length =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()),
                   &mapped, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT));
  // A negative result is a utf8proc error code, so no text is copied.
  if (length < 0) return std::nullopt;
  std::string result(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(length));
  // utf8proc allocates the mapped buffer with malloc, so it is released with free once copied.
  std::free(mapped);
  return result;
}

bool is_identifier_text(std::string_view normalized) {
  const char* p = normalized.data();
  const char* end = p + normalized.size();
  // Empty text is not an identifier.
  if (p == end) return false;
  while (p < end) {
    char32_t c = 0;
    const std::size_t length = decode_utf8(p, end, c);
    // A zero length means the bytes did not decode, so the text is refused; it also stops `p` from
    // never advancing.
    if (length == 0 || !is_identifier_code_point(c)) return false;
    p += length;
  }
  return true;
}

}  // namespace python
