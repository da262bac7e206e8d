#pragma once
// Waiting for a killed process group to be gone, and reaping what of it is
// ours. A killed member becomes a zombie, and a zombie still counts as a
// member of its group for kill(2) until its parent reaps it. The member that
// the child runner forks loses its parent (the child, reaped by us) and is
// left to whoever adopts orphans, which may reap late or never: a group that
// holds only zombies has ended, since nothing of it runs any more. When this
// process is the one that adopts them (process 1 of its PID namespace, as in
// a container without an init, or a child subreaper), those zombies are its
// own children, and nobody else will reap them.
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

// Waits as `wait_group_gone_until` does, then reaps every child of this
// process that is left in the group: a killed watchdog, and the killed
// members this process adopted. By then each of them is a zombie whose own
// children were handed on as it died. Reaping by group never takes the status
// of a child outside it, as waitpid(-1) would; a group's id is taken again
// only once its last member is reaped, and then only after every other
// process id has been handed out.
void reap_group_until(pid_t group, std::chrono::steady_clock::time_point deadline);
