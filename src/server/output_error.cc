/*
 * Maps each OutputError alternative to its message through a visitor; a Bound error appends the
 * text of the error it wraps.
 */
#include "server/output_error.h"

namespace {

struct OutputErrorText {
  std::string operator()(const OutputError::NotObject&) const { return "the payload must be a JSON object"; }
  std::string operator()(const OutputError::Bound& e) const { return "cannot bound the output: " + e.error.text(); }
  std::string operator()(const OutputError::Serialise& e) const { return "cannot serialise the output: " + e.text; }
};

}  // namespace

std::string OutputError::text() const { return std::visit(OutputErrorText{}, value); }
