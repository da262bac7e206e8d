#pragma once
// How much the runtime's threads spin, chosen for the processors the process
// may run on. A spinning thread saves the wake-up of a sleeping one (tens of
// microseconds on virtual machines) only while processors are spare: with
// few, it holds the very processor that the thread it waits for needs.
#include <chrono>
#include <cstddef>

#include "runtime/blocking_pool.h"

inline constexpr std::size_t MIN_PROCESSORS_TO_SPIN = 4;

struct SpinTuning {
  PoolSettings pool;
  std::chrono::microseconds loop_spin;
};

SpinTuning spin_tuning(std::size_t processors);

// The processors in the process's affinity mask; 1 when it cannot be read.
std::size_t usable_processors();
