/*
 * Exercises run_command end to end on Linux with real child processes. It covers how the wait
 * status, both output streams and their byte cap come back, and what the child receives:
 * environment, arguments, descriptors, signal state and working directory. It also covers how
 * start failures and timeouts are reported and that the child's process group is ended. Helpers
 * read /proc for process liveness and for this process's peak memory. A death test stops running
 * children through live_child_groups().end_all, and the last test drives collect_pipe_output with
 * a sender that never sends.
 */
#include "modules/inkscape/run_command.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <fstream>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "base/live_child_groups.h"
#include "modules/inkscape/run_command_pipe.h"
#include "support/ignored_signals.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* PYTHON = "/usr/bin/python3";
// Bytes kept per stream; 1 << 20 is 1048576.
constexpr std::uint64_t CAP = 1 << 20;

// Runs Python with cwd "/" and an empty environment.
CommandSpec python(std::string program_text) { return CommandSpec{PYTHON, {"-c", std::move(program_text)}, "/", {}}; }

CommandSpec shell(std::string command) {
  // The shell gets PATH alone, so that commands such as sleep and printf are found.
  return CommandSpec{"/bin/sh", {"-c", std::move(command)}, "/", {{"PATH", "/usr/bin:/bin"}}};
}

// A failure to start or a timeout is recorded as a test failure, and an empty RunOutput is
// returned.
RunOutput run_ok(const CommandSpec& spec, std::uint32_t timeout_s = 20, std::uint64_t cap = CAP) {
  auto output = run_command(spec, timeout_s, cap);
  EXPECT_TRUE(output.has_value()) << (output ? "" : output.error().text());
  return output ? *output : RunOutput{};
}

// A process counts as gone once it no longer exists or is only a zombie
// waiting for a parent (outside this test) to reap it.
bool process_alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The state letter follows the ')' that closes the command name; rfind is used because the name
  // itself may contain ')'.
  const auto close = line.rfind(')');
  // Example: for "123 (sleep) Z", close is 10 and the letter at 12 is 'Z', so the process is gone;
  // a line without ')' counts as alive.
  return close == std::string::npos || line.substr(close + 2, 1) != "Z";
}

// The process's peak resident memory so far, in KiB.
long peak_rss_kib() {
  // VmHWM is the peak resident set size; -1 if the line is not found.
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    long value = 0;
    if (key == "VmHWM:" && status >> value) return value;
  }
  return -1;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

TEST(RunCommand, ExitCodesAndSignalsArriveAsWaitStatus) {
  const auto exited = run_ok(shell("exit 3"));
  ASSERT_TRUE(WIFEXITED(exited.status));
  EXPECT_EQ(WEXITSTATUS(exited.status), 3);

  // The shell sends SIGKILL to itself, which shows as a signalled status rather than an exit code.
  const auto killed = run_ok(shell("kill -9 $$"));
  ASSERT_TRUE(WIFSIGNALED(killed.status));
  EXPECT_EQ(WTERMSIG(killed.status), SIGKILL);

  const auto both = run_ok(shell("printf out; printf err >&2"));
  EXPECT_EQ(both.stdout, "out");
  EXPECT_EQ(both.stderr, "err");
  // A status of 0 means the child exited normally with code 0.
  EXPECT_EQ(both.status, 0);
}

// Each stream keeps at most cap + 1 bytes, and dropped is set only when more than that were
// written. Example: with cap 10, 11 bytes are all kept, while 12 keep 11 and set dropped. With the
// largest cap, where cap + 1 is not representable, all 70000 bytes are kept.
TEST(RunCommand, EachStreamIsCutToCapPlusOneBytes) {
  struct Case {
    std::uint64_t cap;
    std::size_t written;
    std::size_t expected;
    bool dropped;  // only a stream longer than cap + 1 bytes loses some
  };
  const std::vector<Case> cases = {
      {0, 5, 1, true},
      {10, 10, 10, false},
      {10, 11, 11, false},
      {10, 12, 11, true},
      {100000, 300000, 100001, true},  // more than one read chunk kept
      {100000, 100001, 100001, false},
      {std::numeric_limits<std::uint64_t>::max(), 70000, 70000, false},
  };
  for (const auto& c : cases) {
    const auto n = std::to_string(c.written);
    const auto output =
        run_ok(python("import sys\nsys.stdout.write('a' * " + n + ")\nsys.stderr.write('b' * " + n + ")\n"), 20, c.cap);
    EXPECT_EQ(output.stdout, std::string(c.expected, 'a')) << c.cap << " " << c.written;
    EXPECT_EQ(output.stderr, std::string(c.expected, 'b')) << c.cap << " " << c.written;
    EXPECT_EQ(output.stdout_dropped, c.dropped) << c.cap << " " << c.written;
    EXPECT_EQ(output.stderr_dropped, c.dropped) << c.cap << " " << c.written;
    EXPECT_EQ(output.status, 0);
  }
}

// The child gets only the spec's variables, in the spec's order, with '=' in a value and empty
// values passed as given.
TEST(RunCommand, EnvironmentIsExactlyTheSpecs) {
  CommandSpec spec{"/usr/bin/env", {}, "/", {}};
  EXPECT_EQ(run_ok(spec).stdout, "");

  spec.env = {{"ZETA", "1"}, {"ALPHA", "x=y"}, {"EMPTY", ""}};
  EXPECT_EQ(run_ok(spec).stdout, "ZETA=1\nALPHA=x=y\nEMPTY=\n");
}

TEST(RunCommand, ChildSeesNullInputAndOnlyItsStandardDescriptors) {
  // The last descriptor is the directory being listed; a child handed the
  // lifeline finds it as 3, and leads its own group. Any other shares its
  // group only with its watchdog.
  const std::pair<Lifeline, std::string> cases[] = {
      {Lifeline::Watched, "[0, 1, 2, 3]\nFalse\n"},
      {Lifeline::Handed, "[0, 1, 2, 3, 4]\nTrue\n"},
  };
  for (const auto& [lifeline, descriptors_and_leading] : cases) {
    // stdin must be /dev/null and read as empty.
    const auto output = run_command(python("import os, sys\n"
                                           "print(os.readlink('/proc/self/fd/0'), repr(sys.stdin.read()))\n"
                                           "print(sorted(int(fd) for fd in os.listdir('/proc/self/fd')))\n"
                                           "print(os.getpgrp() == os.getpid())\n"
                                           "print(os.getpgrp() != os.getpgid(os.getppid()))\n"),
                                    20, CAP, lifeline);
    ASSERT_TRUE(output.has_value()) << output.error().text();
    EXPECT_EQ(output->stdout, "/dev/null ''\n" + descriptors_and_leading + "True\n");
  }
}

TEST(RunCommand, ChildStartsWithNoSignalIgnoredOrBlocked) {
  // The signals stay ignored in this test process while ignored is in scope; the child must still
  // start with none ignored and none blocked.
  const IgnoredSignals ignored{SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGQUIT};
  // The child reports its own masks: cat ignores and blocks nothing of its own.
  const auto output = run_ok(CommandSpec{"/bin/sh", {"-c", "exec cat /proc/$$/status"}, "/", {}});
  EXPECT_EQ(signal_mask_in(output.stdout, "SigIgn"), 0u) << output.stdout;
  EXPECT_EQ(signal_mask_in(output.stdout, "SigBlk"), 0u) << output.stdout;
}

TEST(RunCommand, ArgumentsAndWorkingDirectoryArePassedExactly) {
  CommandSpec spec = python("import os, sys\nprint(sys.argv[1:], os.getcwd())");
  // The arguments pass without shell expansion: the space, the empty string, $HOME and * arrive
  // verbatim.
  spec.args.insert(spec.args.end(), {"a b", "", "$HOME", "*"});
  spec.cwd = "/tmp";
  EXPECT_EQ(run_ok(spec).stdout, "['a b', '', '$HOME', '*'] /tmp\n");
}

// Every failure to start is a Spawn error with errno's text: ENOENT for a missing program or cwd,
// EACCES for a directory run as a program, EINVAL for a NUL byte in an argument or an environment
// value.
TEST(RunCommand, StartFailuresAreSpawnErrors) {
  struct Case {
    CommandSpec spec;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{"/nonexistent/program", {}, "/", {}}, "cannot start the process: No such file or directory (os error 2)"},
      {{"/tmp", {}, "/", {}}, "cannot start the process: Permission denied (os error 13)"},
      {{"/bin/true", {}, "/nonexistent", {}}, "cannot start the process: No such file or directory (os error 2)"},
      {{"/bin/true", {std::string("a\0b", 3)}, "/", {}}, "cannot start the process: Invalid argument (os error 22)"},
      {{"/bin/true", {}, "/", {{"A", std::string("\0", 1)}}},
       "cannot start the process: Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    const auto output = run_command(c.spec, 5, CAP);
    ASSERT_FALSE(output.has_value()) << c.spec.program;
    EXPECT_TRUE(output.error().is<RunCommandError::Spawn>());
    EXPECT_EQ(output.error().text(), c.text);
  }
}

TEST(RunCommand, TimeOutKillsTheChildSoonAfterTheDeadline) {
  const auto start = Clock::now();
  const auto output = run_command(shell("exec sleep 30"), 1, CAP);
  const double elapsed = seconds_since(start);

  ASSERT_FALSE(output.has_value());
  EXPECT_TRUE(output.error().is<RunCommandError::TimedOut>());
  EXPECT_EQ(output.error().text(), "the process did not finish in time and was killed");
  // The deadline is 1 s, and the kill must follow within 0.3 s of it.
  EXPECT_GE(elapsed, 1.0);
  EXPECT_LT(elapsed, 1.3);
}

// Killed members of the group that the child left behind are reaped by init,
// which may take a while; the run waits at most 2 s for that.
constexpr double GROUP_WAIT_BOUND = 2.5;

TEST(RunCommand, TimeOutKillsTheWholeGroup) {
  char dir_template[] = "/tmp/run_command_test.XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const std::string pid_file = std::string(dir_template) + "/pids";

  const auto start = Clock::now();
  // The shell writes its own pid, read here as the group, and the background sleep's pid to the
  // file, then waits; after the timeout, both must be gone.
  const auto output = run_command(shell("sleep 30 & echo $$ $! > " + pid_file + "; wait"), 1, CAP);
  ASSERT_FALSE(output.has_value());
  EXPECT_TRUE(output.error().is<RunCommandError::TimedOut>());
  EXPECT_LT(seconds_since(start), 1.0 + GROUP_WAIT_BOUND);

  pid_t group = 0;
  pid_t background = 0;
  std::ifstream(pid_file) >> group >> background;
  std::remove(pid_file.c_str());
  ::rmdir(dir_template);
  ASSERT_GT(background, 0);
  EXPECT_FALSE(process_alive(group));
  EXPECT_FALSE(process_alive(background));
}

TEST(RunCommand, BackgroundProcessInTheGroupIsKilledAfterANormalExit) {
  const auto start = Clock::now();
  const auto output = run_ok(shell("sleep 30 & echo $!"));
  // The kill also closed the pipe that sleep held, so collecting is quick.
  EXPECT_LT(seconds_since(start), GROUP_WAIT_BOUND);
  // stdout holds the background pid and a newline; stoi stops at the newline.
  const pid_t background = std::stoi(output.stdout);
  EXPECT_FALSE(process_alive(background));
}

TEST(RunCommand, ChildThatLeavesItsGroupIsStillKilledAndReaped) {
  // Joins this test's own process group, out of reach of the group kill.
  const auto start = Clock::now();
  const auto output =
      run_command(python("import os, time\nos.setpgid(0, os.getpgid(os.getppid()))\ntime.sleep(30)"), 1, CAP);
  ASSERT_FALSE(output.has_value());
  EXPECT_TRUE(output.error().is<RunCommandError::TimedOut>());
  // Returning within 2 s shows that the run did not wait out the 30 s sleep.
  EXPECT_LT(seconds_since(start), 2.0);
}

TEST(RunCommand, PipeHeldByAnotherGroupComesBackEmptyWithoutHanging) {
  // The child says when it ends on the monotonic clock, which steady_clock
  // reads too: the wait is timed from there, however slowly Python starts.
  const auto output = run_ok(
      python("import subprocess, sys, time\n"
             "holder = subprocess.Popen(['/bin/sleep', '30'], start_new_session=True, stderr=subprocess.DEVNULL)\n"
             "print('lost')\n"
             "sys.stderr.write('%d %f' % (holder.pid, time.monotonic()))\n"));
  const double now = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
  const std::size_t space = output.stderr.find(' ');
  ASSERT_NE(space, std::string::npos) << output.stderr;
  ::kill(std::stoi(output.stderr.substr(0, space)), SIGKILL);
  const double since_child_end = now - std::stod(output.stderr.substr(space + 1));

  EXPECT_EQ(output.stdout, "");
  EXPECT_EQ(output.status, 0);
  // The run waited between 2 and 3.5 s after the child ended before giving up on the held pipe,
  // and returned stdout empty even though "lost" was printed.
  EXPECT_GE(since_child_end, 2.0);
  EXPECT_LT(since_child_end, 3.5);
}

TEST(RunCommand, GigabytesOfOutputStayBoundedInMemoryAndTime) {
  const long peak_before = peak_rss_kib();
  const auto start = Clock::now();
  // head writes 3000000000 zero bytes.
  const auto output = run_ok(CommandSpec{"/usr/bin/head", {"-c", "3000000000", "/dev/zero"}, "/", {}}, 60, CAP);
  EXPECT_LT(seconds_since(start), 30.0);
  EXPECT_EQ(output.status, 0);
  // Only CAP + 1 bytes are kept, the string's capacity stays within 4 * CAP, and peak memory grows
  // by less than 64 MiB.
  EXPECT_EQ(output.stdout, std::string(CAP + 1, '\0'));
  EXPECT_LE(output.stdout.capacity(), 4 * CAP);
  EXPECT_LT(peak_rss_kib() - peak_before, 64 * 1024);
}

TEST(RunCommand, ConcurrentRunsDoNotShareTheirPipes) {
  // A pipe end leaked into a sibling's long-lived child would hold a quick run
  // for two seconds and empty its output.
  std::vector<std::future<RunOutput>> quick;
  std::vector<std::future<std::expected<RunOutput, RunCommandError>>> slow;
  const auto start = Clock::now();
  for (int i = 0; i < 4; ++i) {
    // Four 30 s sleeps, each timing out after 1 s, run alongside eight quick echoes.
    slow.push_back(std::async(std::launch::async, [] { return run_command(shell("exec sleep 30"), 1, CAP); }));
  }
  for (int i = 0; i < 8; ++i) {
    quick.push_back(std::async(std::launch::async, [i] { return run_ok(shell("echo " + std::to_string(i))); }));
  }
  for (int i = 0; i < 8; ++i) EXPECT_EQ(quick[i].get().stdout, std::to_string(i) + "\n");
  // All eight echoes finish in under 1.8 s, so none of them waited on a slow run's pipe.
  EXPECT_LT(seconds_since(start), 1.8);
  // Each slow run must have ended in an error, the timeout.
  for (auto& run : slow) EXPECT_FALSE(run.get().has_value());
}

// The server's stop while a run is in progress. It ends the process's list
// of children for good, so it runs in a child process of the test.
TEST(RunCommandDeathTest, StopEndsARunningChildAndRefusesNewOnes) {
  // The threadsafe style re-executes the test binary for the death test, which suits the threads
  // started inside it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto run = std::async(std::launch::async, [] { return run_command(shell("sleep 60 & sleep 60"), 120, CAP); });
        const auto listed_by = Clock::now() + 10s;
        while (live_child_groups().size() == 0 && Clock::now() < listed_by) std::this_thread::sleep_for(1ms);
        if (live_child_groups().size() != 1) {
          // Exit code 2 tells this case apart from a failed check, which exits with code 1.
          std::fprintf(stderr, "the running child is not listed\n");
          std::_Exit(2);  // the run's thread still waits for its child
        }
        std::this_thread::sleep_for(50ms);  // both sleeps have started
        const auto start = Clock::now();
        live_child_groups().end_all(1000ms);
        const auto ended = run.get();
        const double seconds = seconds_since(start);
        const auto refused = run_command(shell("true"), 20, CAP);
        const bool ok = !ended &&
                        ended.error().text() == "cannot wait for the process: No child processes (os error 10)" &&
                        seconds < 3 && !refused &&
                        refused.error().text() == "cannot start the process: Operation canceled (os error 125)";
        std::fprintf(stderr, "%s %.2f s %s\n", ended ? "ran" : ended.error().text().c_str(), seconds,
                     refused ? "started" : refused.error().text().c_str());
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// A promise destroyed without a value leaves its future holding a broken_promise error;
// collect_pipe_output must return empty output at once instead of waiting.
TEST(PipeReading, ReaderThatEndsWithoutSendingGivesEmptyOutputAtOnce) {
  std::future<PipeOutput> receiver;
  {
    std::promise<PipeOutput> sender;
    receiver = sender.get_future();
  }
  const auto start = Clock::now();
  const PipeOutput output = collect_pipe_output(receiver);
  EXPECT_EQ(output.bytes, "");
  EXPECT_FALSE(output.dropped);
  EXPECT_LT(seconds_since(start), 0.5);
}

}  // namespace
