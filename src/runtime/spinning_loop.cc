#include "runtime/spinning_loop.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "runtime/cpu_pause.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often a spinning thread looks at the reactor (timers, signals, sockets).
constexpr auto REACTOR_POLL_INTERVAL = std::chrono::microseconds(20);
constexpr int CHECKS_PER_CLOCK_READ = 32;

// Waits until the pool has finished another job since `seen`, or `until`.
void wait_for_finished_job(const BlockingPool& pool, std::uint64_t seen, Clock::time_point until) {
  for (;;) {
    for (int i = 0; i < CHECKS_PER_CLOCK_READ; ++i) {
      if (pool.jobs_finished() != seen) return;
      cpu_pause();
    }
    if (Clock::now() >= until) return;
  }
}

}  // namespace

void run_spinning(asio::io_context& io, const BlockingPool& pool, std::chrono::microseconds spin) {
  std::optional<Clock::time_point> idle_since;
  while (!io.stopped()) {
    // Read before polling: a job finishing while the poll runs is then seen.
    const std::uint64_t seen = pool.jobs_finished();
    if (io.poll() > 0) {
      idle_since.reset();
      continue;
    }
    if (io.stopped()) break;
    const Clock::time_point now = Clock::now();
    if (!idle_since) idle_since = now;
    if (now - *idle_since < spin) {
      wait_for_finished_job(pool, seen, std::min(*idle_since + spin, now + REACTOR_POLL_INTERVAL));
      continue;
    }
    io.run_one();
    idle_since.reset();
  }
}
