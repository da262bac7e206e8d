/*
 * Tests that ProgressGuard accepts rising positions and, when NDEBUG is undefined, aborts with
 * "made no progress" once a check repeats the previous position.
 */
#include "python/progress_guard.h"

#include <gtest/gtest.h>

namespace python {
namespace {

TEST(ProgressGuard, PassesWhileThePositionMovesOn) {
  ProgressGuard guard;
  guard.check(0);
  guard.check(1);
  guard.check(7);
}

#ifndef NDEBUG
TEST(ProgressGuardDeathTest, AbortsAPassThatConsumedNothing) {
  EXPECT_DEATH(
      {
        ProgressGuard guard;
        guard.check(3);
        guard.check(3);
      },
      "made no progress");
}
#endif

}  // namespace
}  // namespace python
