#pragma once
// The Unicode character names that \N{...} escapes may use, generated at build
// time from the Unicode Character Database (cmake/generate_character_names.py
// describes the layout). Read through `lookup_character_name`.
#include <cstddef>
#include <cstdint>

namespace python::character_name_table {

struct IdeographRange {
  char32_t first;
  char32_t last;
};

extern const std::size_t MAX_NAME_LENGTH;
extern const std::size_t SLOT_COUNT;  // a power of two
extern const std::size_t IDEOGRAPH_RANGE_COUNT;

// The lexicon: word i is WORDS[WORD_OFFSETS[i] .. WORD_OFFSETS[i + 1]).
extern const char WORDS[];
extern const std::uint32_t WORD_OFFSETS[];
// Per name: code point (3 bytes, big-endian), word count, then the word ids,
// one byte below 0x80, otherwise two bytes with the high bit of the first set.
extern const std::uint8_t RECORDS[];
// Open addressing over FNV-1a of the upper-case name, linear probing: a record
// offset plus one, or 0 for an empty slot.
extern const std::uint32_t SLOTS[];
// The CJK unified ideographs, named CJK UNIFIED IDEOGRAPH-<hex> by rule.
extern const IdeographRange IDEOGRAPH_RANGES[];

}  // namespace python::character_name_table
