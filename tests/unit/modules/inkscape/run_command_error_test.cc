/*
 * Checks the text of each run_command error kind and how module_error_from_run maps them. A
 * timeout becomes ModuleError::Timeout. Spawn and wait failures become ModuleError::Unavailable
 * carrying that same text, and errno appears as its description followed by "(os error N)".
 */
#include "modules/inkscape/run_command_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(RunCommandError, TextsAndModuleErrors) {
  const RunCommandError spawn = RunCommandError::Spawn{SystemError{ENOENT}};
  const RunCommandError wait = RunCommandError::Wait{SystemError{ECHILD}};
  const RunCommandError timed_out = RunCommandError::TimedOut{};

  EXPECT_EQ(spawn.text(), "cannot start the process: No such file or directory (os error 2)");
  EXPECT_EQ(wait.text(), "cannot wait for the process: No child processes (os error 10)");
  EXPECT_EQ(timed_out.text(), "the process did not finish in time and was killed");

  EXPECT_TRUE(module_error_from_run(timed_out).is<ModuleError::Timeout>());
  for (const auto& error : {spawn, wait}) {
    const auto module_error = module_error_from_run(error);
    ASSERT_TRUE(module_error.is<ModuleError::Unavailable>());
    EXPECT_EQ(std::get<ModuleError::Unavailable>(module_error.value).message, error.text());
  }
}

}  // namespace
