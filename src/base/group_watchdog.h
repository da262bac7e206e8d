#pragma once
// A watchdog that ties a process group to the life of this process: a shell
// that holds the reading end of the server's lifeline (base/server_lifeline.h)
// and kills its own process group once it reads end of file, which is when
// this process is gone, however it ended. The watched child joins the
// watchdog's group. The shell runs beside the child, not around it: a program
// that is not ours and reads no lifeline keeps its own process, exit status
// and start failures, and nothing of the watch has to survive its exec.
#include "base/child_command.h"

// The shell's command: started with the lifeline as its descriptor 3 and no
// other output, it waits on nothing else. Its own group dies with it, so it
// starts in a group of its own, which the watched child then joins.
CommandSpec group_watchdog_command();
