#pragma once
// The reading side of a child's output pipe: one reader thread per pipe keeps
// a bounded prefix and hands it over once, through a promise.
#include <cstdint>
#include <future>
#include <string>

#include "base/unique_fd.h"

// What a reader kept of one stream, and whether it had to discard any of it.
struct PipeOutput {
  std::string bytes;
  bool dropped = false;  // the stream went on beyond the kept bytes
};

// Reads `pipe` to its end, keeping the first cap + 1 bytes and discarding the
// rest, so that the writer never blocks on a full pipe; then sends the kept
// bytes and closes the pipe.
void drain_pipe_capped(UniqueFd pipe, std::uint64_t cap, std::promise<PipeOutput> sender);

// What one reader sent, waiting at most 2 seconds; empty and whole when
// nothing came in time or the reader ended without sending.
PipeOutput collect_pipe_output(std::future<PipeOutput>& receiver);
