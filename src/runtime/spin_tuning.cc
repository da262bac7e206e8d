/*
 * Chooses spin settings from a processor count and counts the processors the affinity mask allows.
 */
#include "runtime/spin_tuning.h"

#include <sched.h>

#include "runtime/runtime.h"

SpinTuning spin_tuning(std::size_t processors) {
  SpinTuning tuning{PoolSettings{}, DEFAULT_LOOP_SPIN};
  // Below four processors, for example with two, neither the pool nor the loop spins; otherwise
  // the defaults stand.
  if (processors < MIN_PROCESSORS_TO_SPIN) {
    tuning.pool.max_spinning = 0;
    tuning.loop_spin = std::chrono::microseconds(0);
  }
  return tuning;
}

std::size_t usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<std::size_t>(count) : 1;
}
