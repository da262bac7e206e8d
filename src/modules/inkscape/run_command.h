#pragma once
// Runs one child process to completion under a time-out and an output cap.
// The child gets exactly the command's environment, standard input on
// /dev/null, no descriptor beyond 2 (but the lifeline when handed) and a
// process group of its own (shared only with its watchdog), which is killed
// as a whole when the run ends, also after the child ended by itself; the
// child and whatever of its group is ours are always reaped. The group is
// listed in `live_child_groups()` while the child runs, so that the server's
// stop can end it first, and is tied to the server's life either way, so that
// nothing of it outlives a server that is killed outright.
#include <cstdint>
#include <expected>
#include <string>

#include "base/child_command.h"
#include "base/live_child_groups.h"
#include "modules/inkscape/run_command_error.h"

struct RunOutput {
  // At most cap + 1 bytes each: a longer stream arrives as its first
  // cap + 1 bytes, with its flag below set.
  std::string stdout;
  std::string stderr;
  // The wait status (exit code or ending signal), as waitpid gives it.
  int status = 0;
  // Whether bytes beyond those kept were discarded: only then is a stream
  // known to be incomplete (a stream of exactly cap + 1 bytes is whole).
  bool stdout_dropped = false;
  bool stderr_dropped = false;
};

// Blocks the calling thread for the whole run, adding one reader thread per
// output pipe. A reader whose pipe is still held open by a process outside
// the killed group outlives the call; its stream then comes back empty after
// a wait of 2 seconds. A child handed the lifeline (base/live_child_groups.h)
// ends itself once the server is gone; the run's own time-out is kept by the
// server alone.
std::expected<RunOutput, RunCommandError> run_command(const CommandSpec& spec, std::uint32_t timeout_s,
                                                      std::uint64_t cap, Lifeline lifeline = Lifeline::Watched);
