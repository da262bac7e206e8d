#pragma once
// Drives an io_context on the calling thread like `run()`, but once no handler
// is ready the thread keeps looking for new work for a short while before it
// sleeps in the reactor. A request's steps come back to this thread in quick
// succession (the request read, its worker done, its answer written), and a
// thread that is still awake needs no wake-up: on virtual machines a wake-up
// of a sleeping thread costs tens of microseconds on both sides.
#include <asio/io_context.hpp>
#include <chrono>

#include "runtime/blocking_pool.h"

// While it spins the thread watches the pool's count of finished jobs, which
// takes no lock, and polls the reactor now and then for everything else.
// Returns once `io` has stopped or run out of work.
void run_spinning(asio::io_context& io, const BlockingPool& pool, std::chrono::microseconds spin);
