/*
 * Builds warnings for the named escapes the parser could not resolve. warn_unknown_character_names
 * cuts each unknown name out of the source by its start and end offsets and hands it to
 * unknown_name_warning, which shows it bounded and with every non-printable byte sequence
 * replaced.
 */
#include "security/checks/unknown_name_warnings.h"

#include "base/utf8.h"

namespace {

constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

bool is_printable_ascii(char c) { return c >= 0x20 && c <= 0x7E; }

}  // namespace

std::string unknown_name_warning(std::string_view name) {
  std::string text = "unknown character name \\N{";
  std::size_t at = 0;
  // `shown` counts characters while `at` counts bytes, so a three-byte sequence advances `at` by 3
  // but `shown` by 1.
  for (std::size_t shown = 0; at < name.size() && shown < MAX_SHOWN_NAME_CHARACTERS; ++shown) {
    if (is_printable_ascii(name[at])) {
      text.push_back(name[at]);
      ++at;
      continue;
    }
    // One replacement per character; a byte that starts none counts as one.
    const std::size_t length = utf8_sequence_length(name, at);
    at += length == 0 ? 1 : length;
    append_utf8(text, REPLACEMENT_CHARACTER);
  }
  // `at` stops short of the end only when the character cap was reached first, so "..." marks
  // truncation alone.
  if (at < name.size()) text += "...";
  text += "} not decoded";
  return text;
}

void warn_unknown_character_names(AnalysisState& state, const python::SyntaxTree& tree) {
  const std::string_view source = tree.source();
  for (const python::UnknownCharacterName& name : tree.unknown_character_names()) {
    add_warning(state, line_of_offset(state, name.start),
                unknown_name_warning(source.substr(name.start, name.end - name.start)));
  }
}
