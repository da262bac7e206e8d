#include "python/character_names.h"

#include <array>
#include <cstdint>

#include "python/character_name_table.h"

namespace python {
namespace {

namespace table = character_name_table;

constexpr std::string_view IDEOGRAPH_PREFIX = "CJK UNIFIED IDEOGRAPH-";
constexpr std::string_view HANGUL_PREFIX = "HANGUL SYLLABLE ";

// The short names of the leading consonants, vowels and trailing consonants
// of Hangul syllables (Unicode's Jamo short names), in code point order.
constexpr std::array<std::string_view, 19> HANGUL_LEADING = {
    "G", "GG", "N", "D", "DD", "R", "M", "B", "BB", "S", "SS", "", "J", "JJ", "C", "K", "T", "P", "H",
};
constexpr std::array<std::string_view, 21> HANGUL_VOWELS = {
    "A",  "AE", "YA", "YAE", "EO", "E",  "YEO", "YE", "O",  "WA", "WAE",
    "OE", "YO", "U",  "WEO", "WE", "WI", "YU",  "EU", "YI", "I",
};
constexpr std::array<std::string_view, 28> HANGUL_TRAILING = {
    "",   "G",  "GG", "GS", "N",  "NJ", "NH", "D",  "L", "LG", "LM", "LB", "LS", "LT",
    "LP", "LH", "M",  "B",  "BS", "S",  "SS", "NG", "J", "C",  "K",  "T",  "P",  "H",
};
constexpr char32_t HANGUL_FIRST = 0xAC00;

constexpr std::uint32_t FNV_OFFSET = 0x811C9DC5;
constexpr std::uint32_t FNV_PRIME = 0x01000193;

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The longest short name of `column` at the front of `text` (the empty one
// matches anything), as CPython picks it; its index, or -1.
template <std::size_t N>
int take_jamo(std::string_view& text, const std::array<std::string_view, N>& column) {
  int found = -1;
  std::size_t length = 0;
  for (std::size_t i = 0; i < N; ++i) {
    const std::string_view jamo = column[i];
    if ((found < 0 || jamo.size() > length) && text.starts_with(jamo)) {
      found = static_cast<int>(i);
      length = jamo.size();
    }
  }
  text.remove_prefix(length);
  return found;
}

std::optional<char32_t> hangul_syllable(std::string_view jamo) {
  const int leading = take_jamo(jamo, HANGUL_LEADING);
  const int vowel = take_jamo(jamo, HANGUL_VOWELS);
  const int trailing = take_jamo(jamo, HANGUL_TRAILING);
  if (leading < 0 || vowel < 0 || trailing < 0 || !jamo.empty()) return std::nullopt;
  const auto index = static_cast<char32_t>(
      (leading * static_cast<int>(HANGUL_VOWELS.size()) + vowel) * static_cast<int>(HANGUL_TRAILING.size()) + trailing);
  return HANGUL_FIRST + index;
}

// Four or five upper-case hex digits naming a code point of an ideograph range.
std::optional<char32_t> unified_ideograph(std::string_view digits) {
  if (digits.size() != 4 && digits.size() != 5) return std::nullopt;
  char32_t code = 0;
  for (char c : digits) {
    if (c >= '0' && c <= '9') {
      code = code * 16 + static_cast<char32_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      code = code * 16 + static_cast<char32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  for (std::size_t i = 0; i < table::IDEOGRAPH_RANGE_COUNT; ++i) {
    if (code >= table::IDEOGRAPH_RANGES[i].first && code <= table::IDEOGRAPH_RANGES[i].last) return code;
  }
  return std::nullopt;
}

// Whether the record at `offset` spells `name` (compared in upper case); its
// code point goes to `code`.
bool record_matches(std::uint32_t offset, std::string_view name, char32_t& code) {
  const std::uint8_t* record = table::RECORDS + offset;
  code = static_cast<char32_t>(record[0]) << 16 | static_cast<char32_t>(record[1]) << 8 | record[2];
  const std::size_t words = record[3];
  record += 4;
  std::size_t at = 0;
  for (std::size_t k = 0; k < words; ++k) {
    std::uint32_t id = *record++;
    if (id & 0x80) id = (id & 0x7F) << 8 | *record++;
    if (k > 0) {
      if (at >= name.size() || name[at] != ' ') return false;
      ++at;
    }
    const std::string_view word(table::WORDS + table::WORD_OFFSETS[id],
                                table::WORD_OFFSETS[id + 1] - table::WORD_OFFSETS[id]);
    if (name.size() - at < word.size()) return false;
    for (char c : word) {
      if (upper(name[at++]) != c) return false;
    }
  }
  return at == name.size();
}

std::optional<char32_t> listed_name(std::string_view name) {
  if (name.empty() || name.size() > table::MAX_NAME_LENGTH) return std::nullopt;
  std::uint32_t hash = FNV_OFFSET;
  for (char c : name) hash = (hash ^ static_cast<std::uint8_t>(upper(c))) * FNV_PRIME;
  const std::size_t mask = table::SLOT_COUNT - 1;
  for (std::size_t slot = hash & mask; table::SLOTS[slot] != 0; slot = (slot + 1) & mask) {
    char32_t code = 0;
    if (record_matches(table::SLOTS[slot] - 1, name, code)) return code;
  }
  return std::nullopt;
}

}  // namespace

std::optional<char32_t> lookup_character_name(std::string_view name) {
  // Names given by rule are matched in upper case only, as CPython does.
  if (name.starts_with(IDEOGRAPH_PREFIX)) return unified_ideograph(name.substr(IDEOGRAPH_PREFIX.size()));
  if (name.starts_with(HANGUL_PREFIX)) return hangul_syllable(name.substr(HANGUL_PREFIX.size()));
  return listed_name(name);
}

}  // namespace python
