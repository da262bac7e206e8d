#include "base/group_gone.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/spawn_child.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// While it lives, this process adopts the orphans of its descendants and
// reaps none of them, as a process 1 that never reaps would.
class KeptOrphans {
 public:
  KeptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~KeptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  KeptOrphans(const KeptOrphans&) = delete;
  KeptOrphans& operator=(const KeptOrphans&) = delete;
};

pid_t wait_for_pid_file(const std::string& path) {
  for (int i = 0; i < 1000; ++i) {
    const std::string text = read_file(path);
    if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stoi(text));
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

TEST(GroupGone, AGroupOfZombiesHasEndedWhileOneThatRunsHasNot) {
  const KeptOrphans kept;
  TempDir dir;
  const std::string pid_file = dir / "pid";
  // The child's group also holds a background process, which outlives its parent.
  auto child = spawn_child(CommandSpec{"/bin/sh", {"-c", "sleep 60 & echo $! > " + pid_file + "; wait"}, "/", {}});
  ASSERT_TRUE(child.has_value());
  const pid_t background = wait_for_pid_file(pid_file);
  ASSERT_GT(background, 0);
  EXPECT_TRUE(group_has_running_member(*child));

  ::kill(-*child, SIGKILL);
  ASSERT_EQ(::waitpid(*child, nullptr, 0), *child);
  // The background process is now an orphan of ours that nobody reaps: its
  // group still exists for kill(2), but nothing of it runs.
  const auto start = Clock::now();
  wait_group_gone_until(*child, start + 10s);
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_EQ(::kill(-*child, 0), 0);
  EXPECT_FALSE(group_has_running_member(*child));

  ASSERT_EQ(::waitpid(background, nullptr, 0), background);
  EXPECT_FALSE(group_has_running_member(*child));  // and now it is gone for kill(2) too
  EXPECT_NE(::kill(-*child, 0), 0);
}

TEST(GroupGone, AWaitForARunningGroupEndsAtTheDeadline) {
  auto child = spawn_child(CommandSpec{"/bin/sleep", {"60"}, "/", {}});
  ASSERT_TRUE(child.has_value());
  const auto start = Clock::now();
  wait_group_gone_until(*child, start + 50ms);
  EXPECT_GE(Clock::now() - start, 50ms);
  EXPECT_TRUE(group_has_running_member(*child));
  ::kill(-*child, SIGKILL);
  ::waitpid(*child, nullptr, 0);
  EXPECT_FALSE(group_has_running_member(*child));
}

TEST(GroupGone, TheKilledMembersThisProcessAdoptedAreReapedAndNoOtherChild) {
  const KeptOrphans kept;
  TempDir dir;
  const std::string pid_file = dir / "pid";
  // A child outside the group that has ended: its status stays for its own waiter.
  auto other = spawn_child(CommandSpec{"/bin/true", {}, "/", {}});
  ASSERT_TRUE(other.has_value());
  auto child = spawn_child(CommandSpec{"/bin/sh", {"-c", "sleep 60 & echo $! > " + pid_file + "; wait"}, "/", {}});
  ASSERT_TRUE(child.has_value());
  const pid_t background = wait_for_pid_file(pid_file);
  ASSERT_GT(background, 0);

  ::kill(-*child, SIGKILL);
  ASSERT_EQ(::waitpid(*child, nullptr, 0), *child);
  const auto start = Clock::now();
  reap_group_until(*child, start + 10s);
  EXPECT_LT(Clock::now() - start, 2s);
  // The background process became ours when its parent died, and is reaped:
  // the group is gone for kill(2) too.
  EXPECT_EQ(::waitpid(background, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_NE(::kill(-*child, 0), 0);
  int status = -1;
  EXPECT_EQ(::waitpid(*other, &status, 0), *other);
  EXPECT_EQ(status, 0);
}

TEST(GroupGone, ReapingAGroupThatStillRunsEndsAtTheDeadline) {
  auto child = spawn_child(CommandSpec{"/bin/sleep", {"60"}, "/", {}});
  ASSERT_TRUE(child.has_value());
  const auto start = Clock::now();
  reap_group_until(*child, start + 50ms);
  EXPECT_GE(Clock::now() - start, 50ms);
  EXPECT_EQ(::waitpid(*child, nullptr, WNOHANG), 0);  // still running, still ours to reap
  ::kill(-*child, SIGKILL);
  reap_group_until(*child, Clock::now() + 10s);
  EXPECT_EQ(::waitpid(*child, nullptr, WNOHANG), -1);
}

}  // namespace
