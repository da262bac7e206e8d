#pragma once
// Starts a child process as both programs start theirs: posix_spawn in a new
// process group whose id is the child's own (or in a given group of this
// process's session), exactly the given environment, standard input on
// /dev/null, no inherited descriptor above 2, no blocked signals and every
// signal at its default action. The child is not waited for here.
#include <sys/types.h>

#include <expected>

#include "base/child_command.h"
#include "base/system_error.h"

// The descriptor that a child given the server's lifeline finds it at.
inline constexpr int CHILD_LIFELINE_FD = 3;

// Where the child's standard output and error go: a descriptor of ours, or
// /dev/null when negative. A `lifeline_fd` that is not negative is handed to
// the child as descriptor 3, its only one above 2.
struct ChildOutputs {
  int stdout_fd = -1;
  int stderr_fd = -1;
  int lifeline_fd = -1;
};

// A NUL byte in the program, an argument, a variable or the working directory
// is refused with EINVAL. glibc reports a failed chdir or exec in the child
// through the result (and has reaped that child). A `group` of 0 is a new
// group whose id is the child's own; any other joins that existing group.
std::expected<pid_t, SystemError> spawn_child(const CommandSpec& spec, ChildOutputs outputs = {}, pid_t group = 0);
