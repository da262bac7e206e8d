/*
 * Tests how the Inkscape child's environment and limits are put together. capture_passthrough_env
 * copies selected variables from the server's own environment. child_environment keeps only those
 * names from a captured list and then appends the child's fixed variables, plus the document
 * variables when there are any. limit_arguments renders the CPU seconds, the address-space bytes
 * and a third limit as decimal strings.
 */
#include "modules/inkscape/child_setup.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace {

// LANG is unset and PYTHONPATH is not one of the four, so neither appears. The result follows the
// order PATH, HOME, LC_ALL whatever the order they were set in, and the non-UTF-8 byte in HOME is
// kept as is.
TEST(CapturePassthroughEnv, TakesTheFourVariablesThatAreSetInFixedOrder) {
  ScopedEnv env;
  env.set("LC_ALL", "C.UTF-8");
  env.set("HOME", "/home/\xff");
  env.set("LANG", std::nullopt);
  env.set("PATH", "/usr/bin");
  env.set("PYTHONPATH", "/elsewhere");
  EXPECT_EQ(capture_passthrough_env(), (EnvPairs{{"PATH", "/usr/bin"}, {"HOME", "/home/\xff"}, {"LC_ALL", "C.UTF-8"}}));
}

// Names match exactly and case-sensitively, so PATHX and path are dropped along with the unlisted
// name. Kept pairs stay in captured order, followed by PYTHONPATH, the two thread counts set to
// "1", and the two QVT_ variables only when DocumentVars is given.
TEST(ChildEnvironment, KeepsOnlyThePassthroughVariablesThenAddsItsOwnInOrder) {
  const EnvPairs captured{{"LC_ALL", "C"}, {"SECRET", "x"}, {"PATH", "/bin"}, {"PATHX", "y"}, {"path", "z"}};
  EXPECT_EQ(child_environment(captured, "/ext", std::nullopt), (EnvPairs{{"LC_ALL", "C"},
                                                                         {"PATH", "/bin"},
                                                                         {"PYTHONPATH", "/ext"},
                                                                         {"OPENBLAS_NUM_THREADS", "1"},
                                                                         {"OMP_NUM_THREADS", "1"}}));
  EXPECT_EQ(child_environment({}, "/ext", DocumentVars{"/w/current.svg", "/w"}),
            (EnvPairs{{"PYTHONPATH", "/ext"},
                      {"OPENBLAS_NUM_THREADS", "1"},
                      {"OMP_NUM_THREADS", "1"},
                      {"QVT_DOCUMENT", "/w/current.svg"},
                      {"QVT_WORK_DIR", "/w"}}));
}

// A CPU time of 0 becomes "1". Larger values and the byte count pass through unchanged up to the
// 32-bit maximum, and the third string is "256" in each case.
TEST(LimitArguments, GiveAtLeastOneCpuSecond) {
  EXPECT_EQ(limit_arguments(0, 2147483648), (std::array<std::string, 3>{"1", "2147483648", "256"}));
  EXPECT_EQ(limit_arguments(1, 5), (std::array<std::string, 3>{"1", "5", "256"}));
  EXPECT_EQ(limit_arguments(4294967295u, 2147483648), (std::array<std::string, 3>{"4294967295", "2147483648", "256"}));
}

}  // namespace
