#include "base/live_child_groups.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/group_gone.h"
#include "support/temp_dir.h"
#include "support/written_processes.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A child whose group also holds a background process; it writes the
// background process's id to `pid_file` once both run.
CommandSpec child_with_background(const std::string& pid_file) {
  return CommandSpec{"/bin/sh", {"-c", "sleep 60 & echo $! > " + pid_file + "; wait"}, "/", {}};
}

// Whether a process of the group still runs. A killed member whose parent
// died too stays a zombie until the process that adopted it reaps it; that
// one does not count.
bool group_runs(pid_t group) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0, process_group = 0;
    if (fields >> state >> parent >> process_group && process_group == group && state != 'Z') return true;
  }
  return false;
}

// Whether `pid` is our child that has not been reaped yet.
bool unreaped_child(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

void wait_for_file(const std::string& path) {
  for (int i = 0; i < 1000 && read_file(path).empty(); ++i) std::this_thread::sleep_for(10ms);
}

TEST(LiveChildGroups, EndAllKillsAndReapsEveryListedGroupAndRefusesNewChildren) {
  TempDir dir;
  LiveChildGroups groups;
  auto first = groups.spawn(child_with_background(dir / "first"), {}, Lifeline::Handed);
  auto second = groups.spawn(child_with_background(dir / "second"), {}, Lifeline::Watched);
  ASSERT_TRUE(first && second);
  wait_for_file(dir / "first");
  wait_for_file(dir / "second");
  EXPECT_EQ(groups.size(), 2u);

  const auto start = Clock::now();
  groups.end_all(3000ms);
  EXPECT_LT(Clock::now() - start, 4s);  // bounded, however slowly the killed are cleared away
  for (const LiveChild& child : {*first, *second}) {
    EXPECT_FALSE(unreaped_child(child.pid)) << child.pid;      // reaped, not only killed
    EXPECT_FALSE(group_runs(child.group)) << child.group;      // the background sleep died with it
    EXPECT_FALSE(unreaped_child(child.group)) << child.group;  // and so did the watchdog, reaped too
  }
  EXPECT_EQ(groups.size(), 0u);

  // Whoever still holds one of them learns that it is not theirs to reap.
  EXPECT_FALSE(groups.kill_and_release(first->pid));
  auto late = groups.spawn(CommandSpec{"/bin/true", {}, "/", {}}, {}, Lifeline::Watched);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().code, ECANCELED);
}

TEST(LiveChildGroups, ReleasedChildIsKilledAndLeftToTheCallerToReapWithItsGroup) {
  for (const Lifeline lifeline : {Lifeline::Handed, Lifeline::Watched}) {
    SCOPED_TRACE(lifeline == Lifeline::Handed ? "handed" : "watched");
    LiveChildGroups groups;
    auto child = groups.spawn(CommandSpec{"/bin/sleep", {"60"}, "/", {}}, {}, lifeline);
    ASSERT_TRUE(child) << system_error_text(child.error());
    EXPECT_EQ(::getpgid(child->pid), child->group);
    EXPECT_EQ(::getpgid(child->group), child->group);
    // Only a program that knows nothing of the lifeline gets a watchdog.
    EXPECT_EQ(child->group == child->pid, lifeline == Lifeline::Handed);
    EXPECT_TRUE(groups.kill_and_release(child->pid));
    EXPECT_EQ(groups.size(), 0u);
    int status = 0;
    ASSERT_EQ(::waitpid(child->pid, &status, 0), child->pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    reap_group_until(child->group, Clock::now() + 2s);
    EXPECT_EQ(::waitpid(-child->group, nullptr, WNOHANG), -1);  // nothing of the group is left to reap
    EXPECT_EQ(errno, ECHILD);
    // Taken off the list: ending all no longer touches it.
    EXPECT_FALSE(groups.kill_and_release(child->pid));
    groups.end_all(1000ms);
  }
}

TEST(LiveChildGroups, FailedStartListsNothingAndLeavesNoChild) {
  for (const Lifeline lifeline : {Lifeline::Handed, Lifeline::Watched}) {
    LiveChildGroups groups;
    EXPECT_FALSE(groups.spawn(CommandSpec{"/nonexistent/program", {}, "/", {}}, {}, lifeline));
    EXPECT_EQ(groups.size(), 0u);
    siginfo_t info{};
    EXPECT_EQ(::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT), -1);  // not even a watchdog
    EXPECT_EQ(errno, ECHILD);
  }
}

// A process that is gone or a zombie no longer runs.
// A program that knows nothing of the lifeline still ends, with the rest of
// its group, when the process that started it is killed outright.
TEST(LiveChildGroupsDeathTest, AWatchedGroupEndsWithAKilledProcess) {
  // Forked where it stands, so that the child writes where this test reads.
  GTEST_FLAG_SET(death_test_style, "fast");
  TempDir dir;
  const std::string pid_file = dir / "pids";
  EXPECT_EXIT(
      {
        LiveChildGroups groups;
        const auto child =
            groups.spawn(CommandSpec{"/bin/sh", {"-c", "sleep 60 & echo $$ $! > " + pid_file + "; wait"}, "/", {}}, {},
                         Lifeline::Watched);
        if (child) wait_for_file(pid_file);
        ::kill(::getpid(), SIGKILL);
      },
      testing::KilledBySignal(SIGKILL), "");
  expect_written_processes_end(pid_file);
}

}  // namespace
