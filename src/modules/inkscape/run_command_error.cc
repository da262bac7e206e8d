/*
 * Turns a failed run into display text by visiting its variant with one overload per case, and
 * maps it onto a module error.
 */
#include "modules/inkscape/run_command_error.h"

namespace {

struct RunCommandErrorText {
  std::string operator()(const RunCommandError::Spawn& e) const {
    return "cannot start the process: " + system_error_text(e.error);
  }
  std::string operator()(const RunCommandError::Wait& e) const {
    return "cannot wait for the process: " + system_error_text(e.error);
  }
  std::string operator()(const RunCommandError::TimedOut&) const {
    return "the process did not finish in time and was killed";
  }
};

}  // namespace

std::string RunCommandError::text() const { return std::visit(RunCommandErrorText{}, value); }

ModuleError module_error_from_run(const RunCommandError& error) {
  // Only a time-out keeps its own kind; a spawn or wait failure becomes Unavailable with text such
  // as "cannot start the process: " plus the system error's text.
  if (error.is<RunCommandError::TimedOut>()) return ModuleError::Timeout{};
  return ModuleError::Unavailable{error.text()};
}
