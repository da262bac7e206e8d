/*
 * Gives the text of a string constant, or of an f-string made only of literal text, and nothing
 * for any other node.
 */
#include "security/tables/string_literal.h"

std::optional<std::string> string_literal_value(const python::Node& node) {
  if (const auto* constant = python::node_cast<python::Constant>(&node)) {
    if (!constant->is_string()) return std::nullopt;
    return constant->string_value();
  }
  // An f-string without replacement fields is a plain text.
  const auto* joined = python::node_cast<python::JoinedStr>(&node);
  if (joined == nullptr) return std::nullopt;
  std::string text;
  for (const python::Node* part : joined->parts) {
    const auto* literal = python::node_cast<python::StringLiteral>(part);
    // A replacement field or a bytes part makes the whole value unknown. A JoinedStr with no parts
    // gives "".
    if (literal == nullptr || literal->is_bytes) return std::nullopt;
    text.append(literal->value);
  }
  return text;
}
