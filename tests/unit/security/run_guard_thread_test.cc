// The guard's entry: stack size, the thread, and the three limit findings.
#include "security/checks/run_guard_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <string>

#include "base/stack_thread.h"
#include "guard_support.h"

namespace {

// The stack is 16 MiB plus 512 bytes per script byte, capped at 1 GiB. So 1000 bytes add 512000,
// and 2,064,384 bytes reach exactly 16,777,216 + 1,056,964,608 = 1,073,741,824. One more byte, or
// any size whose product overflows, gives nullopt.
TEST(RunGuardThread, StackGrowsWithTheScriptUpToOneGibibyte) {
  EXPECT_EQ(guard_stack_size(0), 16u * 1024 * 1024);
  EXPECT_EQ(guard_stack_size(1000), 16u * 1024 * 1024 + 512000);
  EXPECT_EQ(guard_stack_size(2'064'384), 1024u * 1024 * 1024);
  EXPECT_EQ(guard_stack_size(2'064'385), std::nullopt);
  EXPECT_EQ(guard_stack_size(SIZE_MAX), std::nullopt);
  EXPECT_EQ(guard_stack_size(SIZE_MAX / 512 + 1), std::nullopt);
}

// The probe stands in as the analysis and records the name, stack size and identity of the thread
// it runs on. Linux thread names fit in 16 bytes including the terminator, and "script-guard" is
// 12 characters. The stack check is a lower bound because the system may round the size up.
TEST(RunGuardThread, AnalysesOnAScriptGuardThreadWithTheSizedStack) {
  const TestContext context;
  std::string thread_name;
  std::size_t stack_bytes = 0;
  bool other_thread = false;
  const pthread_t caller = pthread_self();
  const GuardAnalysis probe = [&](std::string_view, const GuardContext&) {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    thread_name = name;
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack_bytes);
    pthread_attr_destroy(&attributes);
    other_thread = !pthread_equal(caller, pthread_self());
    return single_finding_report("probe");
  };
  const std::string script(1000, '#');
  const AnalysisReport report = run_guard_thread_with(script, context.context(), probe, run_on_stack_thread);
  EXPECT_EQ(render_findings(report), std::vector<std::string>{"0 G-5 probe"});
  EXPECT_EQ(thread_name, "script-guard");
  EXPECT_GE(stack_bytes, 16u * 1024 * 1024 + 512000);
  EXPECT_TRUE(other_thread);
}

// A starter that fails with EAGAIN yields "analysis could not start". An exception thrown inside
// the analysis comes back as the "analysis failed" finding and does not propagate to the caller.
TEST(RunGuardThread, LimitFindings) {
  const TestContext context;
  bool started = false;
  const ThreadStarter refuse = [&](const std::string&, std::size_t, const std::function<void()>&) {
    started = true;
    return std::expected<void, SystemError>(std::unexpected(SystemError{EAGAIN}));
  };
  const GuardAnalysis throws = [](std::string_view, const GuardContext&) -> AnalysisReport {
    throw std::runtime_error("internal");
  };
  EXPECT_EQ(render_findings(run_guard_thread_with("x", context.context(), analyse_script, refuse)),
            std::vector<std::string>{"0 G-5 analysis could not start"});
  EXPECT_EQ(render_findings(run_guard_thread_with("x", context.context(), throws, run_on_stack_thread)),
            std::vector<std::string>{"0 G-5 analysis failed"});
  // started is cleared so the next check shows that an oversized script is refused before the
  // starter is called, and that it leaves no warnings.
  started = false;
  const std::string too_large(2'064'385, '#');
  const AnalysisReport report = run_guard_thread_with(too_large, context.context(), analyse_script, refuse);
  EXPECT_EQ(render_findings(report), std::vector<std::string>{"0 G-5 script too large to analyse"});
  EXPECT_TRUE(report.warnings.empty());
  EXPECT_FALSE(started);
}

TEST(RunGuardThread, LargestScriptIsAnalysed) {
  const TestContext context;
  std::string script = "import socket\n";
  script.resize(2'064'384, '#');
  const AnalysisReport report = run_guard_thread(script, context.context());
  EXPECT_EQ(render_findings(report), std::vector<std::string>{"1 G-3 import socket"});
  EXPECT_TRUE(run_guard_thread("", context.context()).findings.empty());
}

}  // namespace
