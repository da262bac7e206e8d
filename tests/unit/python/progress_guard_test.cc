#include "python/progress_guard.h"

#include <gtest/gtest.h>

namespace python {
namespace {

TEST(ProgressGuard, passes_while_the_position_moves_on) {
  ProgressGuard guard;
  guard.check(0);
  guard.check(1);
  guard.check(7);
}

#ifndef NDEBUG
TEST(ProgressGuardDeathTest, aborts_a_pass_that_consumed_nothing) {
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
