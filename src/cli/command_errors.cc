/*
 * Turns each case of the two command error variants into one message by visiting it.
 * Configuration, hub and audit errors give their own text, while system errors and session
 * failures get a fixed prefix before theirs.
 */
#include "cli/command_errors.h"

namespace {

struct RunErrorText {
  std::string operator()(const RunError::Config& e) const { return e.error.text(); }
  std::string operator()(const RunError::Hub& e) const { return e.error.text(); }
  std::string operator()(const RunError::Audit& e) const { return e.error.text(); }
  std::string operator()(const RunError::Runtime& e) const {
    return "cannot start the runtime: " + system_error_text(e.error);
  }
  std::string operator()(const RunError::Session& e) const { return "MCP session failed: " + e.text; }
};

struct InitErrorText {
  std::string operator()(const InitError::Hub& e) const { return e.error.text(); }
  std::string operator()(const InitError::Report& e) const {
    return std::string(REPORT_WRITE_FAILED_TEXT) + system_error_text(e.error);
  }
};

}  // namespace

// std::visit needs an overload for every alternative, so a case added to either Variant without a
// matching operator here fails to compile.
std::string RunError::text() const { return std::visit(RunErrorText{}, value); }
std::string InitError::text() const { return std::visit(InitErrorText{}, value); }

void write_error_line(LineWriter& err, std::string_view text) {
  (void)err.write_line(std::string("error: ").append(text));
}
