/*
 * Tests spin_tuning, which turns a processor count into spin settings for the pool and the loop,
 * and usable_processors, which counts the processors in the calling thread's affinity mask.
 */
#include "runtime/spin_tuning.h"

#include <gtest/gtest.h>
#include <sched.h>

TEST(SpinTuning, SpinsOnlyWithProcessorsToSpare) {
  // With one to three processors, neither the pool nor the loop spins.
  for (std::size_t processors : {1u, 2u, 3u}) {
    const SpinTuning tuning = spin_tuning(processors);
    EXPECT_EQ(tuning.pool.max_spinning, 0u) << processors;
    EXPECT_EQ(tuning.loop_spin.count(), 0) << processors;
  }
  // From four processors on, both the pool's spin (with a nonzero spinner count) and the loop's
  // spin are positive.
  for (std::size_t processors : {4u, 8u, 64u}) {
    const SpinTuning tuning = spin_tuning(processors);
    EXPECT_GT(tuning.pool.max_spinning, 0u) << processors;
    EXPECT_GT(tuning.pool.spin.count(), 0) << processors;
    EXPECT_GT(tuning.loop_spin.count(), 0) << processors;
  }
}

TEST(SpinTuning, CountsTheProcessorsOfTheAffinityMask) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(usable_processors(), static_cast<std::size_t>(CPU_COUNT(&all)));
  // Narrowed to one processor, the count follows.
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  // Narrowing the calling thread's mask to that one processor should make the count 1; the
  // original mask is restored afterwards.
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(usable_processors(), 1u);
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
}
