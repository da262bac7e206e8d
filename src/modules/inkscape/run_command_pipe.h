#pragma once
// The reading side of a child's output pipe: one reader thread per pipe keeps
// a bounded prefix and hands it over once, through a promise.
#include <cstdint>
#include <future>
#include <string>

#include "base/unique_fd.h"

// Reads `pipe` to its end, keeping the first cap + 1 bytes and discarding the
// rest, so that the writer never blocks on a full pipe; then sends the kept
// bytes and closes the pipe.
void drain_pipe_capped(UniqueFd pipe, std::uint64_t cap, std::promise<std::string> sender);

// What one reader sent, waiting at most 2 seconds; empty when nothing came in
// time or the reader ended without sending.
std::string collect_pipe_output(std::future<std::string>& receiver);
