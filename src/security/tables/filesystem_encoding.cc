#include "security/tables/filesystem_encoding.h"

namespace {

constexpr unsigned char SURROGATE_LEAD = 0xED;

// The byte an escaped surrogate at `at` stands for, or 0 when none is there:
// U+DC80..U+DCFF is ED B2 80..ED B3 BF.
unsigned char escaped_byte(std::string_view text, std::size_t at) {
  if (at + 3 > text.size() || static_cast<unsigned char>(text[at]) != SURROGATE_LEAD) return 0;
  const auto second = static_cast<unsigned char>(text[at + 1]);
  const auto third = static_cast<unsigned char>(text[at + 2]);
  if ((second != 0xB2 && second != 0xB3) || (third & 0xC0) != 0x80) return 0;
  return static_cast<unsigned char>(((second & 0x01) << 6 | (third & 0x3F)) + 0x80);
}

}  // namespace

std::string filesystem_bytes(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    if (const unsigned char escaped = escaped_byte(text, at)) {
      bytes.push_back(static_cast<char>(escaped));
      at += 3;
    } else {
      bytes.push_back(text[at++]);
    }
  }
  return bytes;
}
