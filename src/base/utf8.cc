/*
 * Decodes, encodes and checks UTF-8, and builds display text from raw path bytes. decode_utf8 is
 * the one check under utf8_sequence_length, is_valid_utf8 and display_path. display_path copies
 * each valid sequence unchanged. Where decoding fails, it emits one replacement and skips the
 * prefix measured by maximal_subpart, so each ill-formed subpart costs exactly one replacement.
 */
#include "base/utf8.h"

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Number of bytes of the longest prefix at `at` that can still begin a valid
// sequence (the "maximal subpart"), at least 1.
std::size_t maximal_subpart(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t need = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    // After E0 the second byte must be at least A0, which excludes overlong forms. After ED it
    // must be at most 9F, which excludes surrogates.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    // F0 needs a second byte of at least 90, against overlongs, and F4 at most 8F, so nothing
    // passes U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  std::size_t taken = 1;
  // Stops at the first byte out of range or at the end of the text. E0 80 gives 1 because 80 is
  // below A0, so E0 80 shows as two replacements. E2 82 at the very end gives 2, so it shows as
  // one.
  for (std::size_t i = 0; i < need && at + taken < text.size(); ++i) {
    const unsigned char next = byte(at + taken);
    if (next < low || next > high) break;
    // Only the first continuation byte has the narrowed range; later ones are back to 80–BF.
    low = 0x80;
    high = 0xBF;
    ++taken;
  }
  return taken;
}

}  // namespace

std::size_t decode_utf8(const char* p, const char* end, char32_t& code_point) {
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  const std::size_t available = static_cast<std::size_t>(end - p);
  // Empty input returns 0 like an invalid byte, so callers must check the end themselves.
  if (available == 0) return 0;
  const unsigned char b0 = s[0];
  if (b0 < 0x80) {
    code_point = b0;
    return 1;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, value = b0 & 0x1F, minimum = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, value = b0 & 0x0F, minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, value = b0 & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by `end` is invalid, not partial.
  if (available < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (s[i] & 0x3F);
  }
  // Catches what the lead-byte ranges let through. E0 80 80 decodes to 0, below the 0x800 minimum,
  // and ED A0 80 decodes to D800, a surrogate.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  code_point = value;
  return length;
}

void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    // For example, U+00E9 gives C0|3 = C3, then 80|29 = A9.
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    // Surrogates take this branch and are written as three bytes that decode_utf8 then refuses, so
    // such output fails is_valid_utf8.
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
  char32_t code_point = 0;
  return decode_utf8(text.data() + at, text.data() + text.size(), code_point);
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8_sequence_length(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string display_path(std::string_view bytes) {
  std::string shown;
  shown.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = utf8_sequence_length(bytes, at);
    if (length != 0) {
      shown.append(bytes.substr(at, length));
      at += length;
    } else {
      shown.append(REPLACEMENT);
      at += maximal_subpart(bytes, at);
    }
  }
  return shown;
}
