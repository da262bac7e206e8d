#include "base/group_watchdog.h"

#include <string>

#include "base/spawn_child.h"

CommandSpec group_watchdog_command() {
  // Both are built-ins of the shell: no PATH is needed. Nothing is ever
  // written to the lifeline, so the read returns only at its end; `kill 0`
  // is the shell's whole process group, itself included.
  const std::string lifeline = std::to_string(CHILD_LIFELINE_FD);
  return CommandSpec{"/bin/sh", {"-c", "read -r line <&" + lifeline + "; kill -9 0"}, "/", {}};
}
