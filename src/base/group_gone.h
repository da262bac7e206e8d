#pragma once
// Waiting for a killed process group to be gone. A killed member becomes a
// zombie, and a zombie still counts as a member of its group for kill(2)
// until its parent reaps it. The member that the child runner forks loses its
// parent (the child, reaped by us) and is left to whoever adopts orphans,
// which may reap late or never: a group that holds only zombies has ended,
// since nothing of it runs any more.
#include <sys/types.h>

#include <chrono>

// True while a process of the group runs: one that is not a zombie, or a
// zombie whose first thread ended while others still run. Looks
// through the process file system only while kill(2) still finds the group;
// when that cannot be read, every member counts as running.
bool group_has_running_member(pid_t group);

// Checks every millisecond until no process of the group runs, or until the
// deadline.
void wait_group_gone_until(pid_t group, std::chrono::steady_clock::time_point deadline);
