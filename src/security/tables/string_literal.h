#pragma once
// The text of a string literal, as the checks compare names and paths with it.
#include <optional>
#include <string>

#include "python/syntax_tree.h"

// The value of a string literal (parts of an implicit concatenation joined),
// also of an f-string without replacement fields; none for anything else.
std::optional<std::string> string_literal_value(const python::Node& node);
