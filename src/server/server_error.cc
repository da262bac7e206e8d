/*
 * Gives each ServerError and OutputError alternative its message by visiting the variant the error
 * holds.
 */
#include "server/server_error.h"

#include <fmt/format.h>

namespace {

struct ServerErrorText {
  std::string operator()(const ServerError::UnknownTarget& e) const {
    // Active names are joined with ", " in the order given, so {"calc", "writer"} ends the message
    // with "calc, writer"; an empty list reads "none".
    const std::string names = e.active.empty() ? std::string("none") : fmt::format("{}", fmt::join(e.active, ", "));
    return "unknown or inactive target_app; active applications: " + names;
  }
  std::string operator()(const ServerError::ScriptTooLarge& e) const {
    return fmt::format("script is {} bytes; the limit is {} bytes", e.size, e.limit);
  }
  std::string operator()(const ServerError::LimitBelowMarker& e) const {
    return fmt::format("a limit of {} bytes is smaller than the truncation marker", e.limit);
  }
};

struct OutputErrorText {
  std::string operator()(const OutputError::NotObject&) const { return "the payload must be a JSON object"; }
  // A Bound error carries its wrapped error's own text after the prefix.
  std::string operator()(const OutputError::Bound& e) const { return "cannot bound the output: " + e.error.text(); }
  std::string operator()(const OutputError::Serialise& e) const { return "cannot serialise the output: " + e.text; }
};

}  // namespace

std::string ServerError::text() const { return std::visit(ServerErrorText{}, value); }

std::string OutputError::text() const { return std::visit(OutputErrorText{}, value); }
