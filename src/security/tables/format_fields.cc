#include "security/tables/format_fields.h"

#include <algorithm>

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

namespace {

// Hands the field name of every replacement field of a format string to
// `use`, those nested in a format spec included.
template <typename Use>
void for_each_field_name(std::string_view text, Use use) {
  for (std::size_t at = text.find('{'); at != std::string_view::npos; at = text.find('{', at)) {
    if (at + 1 < text.size() && text[at + 1] == '{') {
      at += 2;
      continue;
    }
    const std::size_t start = at + 1;
    const std::size_t end = std::min(text.find_first_of(FIELD_END, start), text.size());
    use(text.substr(start, end - start));
    at = end;
  }
}

bool is_identifier_start(char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_identifier_char(char c) { return is_identifier_start(c) || (c >= '0' && c <= '9'); }

}  // namespace

std::vector<std::string_view> format_string_attributes(std::string_view text) {
  std::vector<std::string_view> attributes;
  for_each_field_name(text, [&](std::string_view field) {
    for (std::string_view attribute : field_name_attributes(field)) attributes.push_back(attribute);
  });
  return attributes;
}

std::vector<std::string_view> format_string_names(std::string_view text) {
  std::vector<std::string_view> names;
  for_each_field_name(text, [&](std::string_view field) {
    const std::string_view name = field.substr(0, field.find_first_of(".["));
    if (!name.empty() && !(name[0] >= '0' && name[0] <= '9')) names.push_back(name);
  });
  return names;
}

std::vector<std::string_view> template_names(std::string_view text) {
  std::vector<std::string_view> names;
  for (std::size_t at = text.find('$'); at != std::string_view::npos; at = text.find('$', at)) {
    if (at + 1 < text.size() && text[at + 1] == '$') {
      at += 2;
      continue;
    }
    const bool braced = at + 1 < text.size() && text[at + 1] == '{';
    const std::size_t start = at + (braced ? 2 : 1);
    std::size_t end = start;
    if (end < text.size() && is_identifier_start(text[end])) {
      while (end < text.size() && is_identifier_char(text[end])) ++end;
    }
    // A `$` before anything but a name substitutes nothing.
    if (end > start && (!braced || (end < text.size() && text[end] == '}'))) {
      names.push_back(text.substr(start, end - start));
    }
    at = std::max(end, at + 1);
  }
  return names;
}
