#include "security/format_fields.h"

namespace {

// Where a field name ends inside a format string: at its conversion, its
// spec or the closing brace.
constexpr std::string_view FIELD_END = "!:}";

}  // namespace

std::vector<std::string_view> field_name_attributes(std::string_view field) {
  std::vector<std::string_view> attributes;
  std::size_t at = field.find_first_of(".[");
  while (at < field.size()) {
    if (field[at] == '[') {
      // An item key is read with [], not as an attribute.
      at = field.find(']', at);
      if (at != std::string_view::npos) ++at;
      continue;
    }
    const std::size_t start = at + 1;
    const std::size_t end = field.find_first_of(".[", start);
    attributes.push_back(field.substr(start, end == std::string_view::npos ? field.size() - start : end - start));
    at = end;
  }
  return attributes;
}

std::vector<std::string_view> format_string_attributes(std::string_view text) {
  std::vector<std::string_view> attributes;
  for (std::size_t at = text.find('{'); at != std::string_view::npos; at = text.find('{', at)) {
    if (at + 1 < text.size() && text[at + 1] == '{') {
      at += 2;
      continue;
    }
    const std::size_t start = at + 1;
    const std::size_t end = std::min(text.find_first_of(FIELD_END, start), text.size());
    for (std::string_view attribute : field_name_attributes(text.substr(start, end - start))) {
      attributes.push_back(attribute);
    }
    at = end;
  }
  return attributes;
}
