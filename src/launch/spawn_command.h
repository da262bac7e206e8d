#pragma once
// Starting a child that outlives the launcher: cleared environment, the null
// device on 0 to 2, a process group of its own. The child is never waited for.
#include <cstdint>
#include <expected>

#include "base/child_command.h"
#include "launch/launch_error.h"

// The child's process id, or LaunchError::Start when it could not be started
// (then no child remains).
std::expected<std::uint32_t, LaunchError> spawn_command(const CommandSpec& spec);
