#include "protocol/json_line.h"

#include <algorithm>
#include <exception>

std::optional<std::string> encode_json_line(const nlohmann::json& value) {
  try {
    return value.dump();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::size_t json_nesting_depth(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{': deepest = std::max(deepest, ++depth); break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return deepest;
}

std::expected<nlohmann::json, JsonLineError> parse_json_line(std::string_view line) {
  // The parser takes a NUL byte for the end of its input and would ignore
  // whatever follows; valid JSON never holds a raw one.
  if (line.find('\0') != std::string_view::npos) return std::unexpected(JsonLineError::NotJson);
  if (json_nesting_depth(line) > MAX_LINE_DEPTH) {
    // Only report depth for text that is JSON at all.
    if (!nlohmann::json::accept(line)) return std::unexpected(JsonLineError::NotJson);
    return std::unexpected(JsonLineError::TooDeep);
  }
  nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
  if (value.is_discarded()) return std::unexpected(JsonLineError::NotJson);
  if (!value.is_object()) return std::unexpected(JsonLineError::NotObject);
  return value;
}
