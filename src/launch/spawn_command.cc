/*
 * Wraps spawn_child so that a failed start becomes LaunchError::Start naming the program.
 */
#include "launch/spawn_command.h"

#include "base/spawn_child.h"

std::expected<std::uint32_t, LaunchError> spawn_command(const CommandSpec& spec) {
  auto pid = spawn_child(spec);
  if (!pid) return std::unexpected(LaunchError::Start{spec.program, pid.error()});
  return static_cast<std::uint32_t>(*pid);
}
