#include "base/live_child_groups.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "base/group_gone.h"
#include "base/group_watchdog.h"
#include "base/server_lifeline.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto CHECK_INTERVAL = std::chrono::milliseconds(1);

// A child that ignored its own group (it left it) still dies by its id.
void kill_group_and_child(const LiveChild& child) {
  ::kill(-child.group, SIGKILL);
  ::kill(child.pid, SIGKILL);
}

// Reaps the killed child; gives up at the deadline (a process stuck in the
// kernel), when the child is left to whoever reaps after this process.
void reap_until(pid_t pid, Clock::time_point deadline) {
  for (;;) {
    const pid_t reaped = ::waitpid(pid, nullptr, WNOHANG);
    if (reaped == pid || (reaped < 0 && errno != EINTR)) return;
    if (Clock::now() >= deadline) return;
    std::this_thread::sleep_for(CHECK_INTERVAL);
  }
}

// What a start gave: the child, or the error and, when one was started for
// it, its watchdog, killed and still to be reaped.
struct StartOutcome {
  std::expected<LiveChild, SystemError> child;
  pid_t killed_watchdog = 0;
};

// The watchdog first: should this process die between the two starts, the
// watchdog ends its group before the child would have joined it, and the
// child is never started.
StartOutcome spawn_watched(const CommandSpec& spec, ChildOutputs outputs, int lifeline) {
  const auto watchdog = spawn_child(group_watchdog_command(), ChildOutputs{.lifeline_fd = lifeline});
  if (!watchdog) return {std::unexpected(watchdog.error())};
  const auto pid = spawn_child(spec, outputs, *watchdog);
  if (!pid) {
    ::kill(*watchdog, SIGKILL);
    return {std::unexpected(pid.error()), *watchdog};
  }
  return {LiveChild{*pid, *watchdog}};
}

std::expected<LiveChild, SystemError> spawn_handed(const CommandSpec& spec, ChildOutputs outputs, int lifeline) {
  outputs.lifeline_fd = lifeline;
  const auto pid = spawn_child(spec, outputs);
  if (!pid) return std::unexpected(pid.error());
  return LiveChild{*pid, *pid};
}

}  // namespace

std::expected<LiveChild, SystemError> LiveChildGroups::spawn(const CommandSpec& spec, ChildOutputs outputs,
                                                             Lifeline lifeline) {
  const auto reading_end = server_lifeline();
  if (!reading_end) return std::unexpected(reading_end.error());
  StartOutcome started{std::unexpected(SystemError{ECANCELED})};  // replaced below
  {
    // Held across the start, so that `end_all` either sees the child listed
    // or has already refused it: no child can slip between the two.
    const std::lock_guard lock(mutex_);
    if (ended_) return std::unexpected(SystemError{ECANCELED});
    live_.reserve(live_.size() + 1);
    started = lifeline == Lifeline::Handed ? StartOutcome{spawn_handed(spec, outputs, *reading_end)}
                                           : spawn_watched(spec, outputs, *reading_end);
    if (started.child) live_.push_back(*started.child);
  }
  if (started.killed_watchdog != 0) {
    // Outside the lock: the others' starts need not wait for its death.
    while (::waitpid(started.killed_watchdog, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  return started.child;
}

bool LiveChildGroups::kill_and_release(pid_t pid) {
  const std::lock_guard lock(mutex_);
  const auto listed =
      std::find_if(live_.begin(), live_.end(), [pid](const LiveChild& child) { return child.pid == pid; });
  if (listed == live_.end()) return false;
  kill_group_and_child(*listed);
  live_.erase(listed);
  return true;
}

void LiveChildGroups::end_all(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::vector<LiveChild> taken;
  {
    const std::lock_guard lock(mutex_);
    ended_ = true;
    taken.swap(live_);
    for (const LiveChild& child : taken) kill_group_and_child(child);
  }
  for (const LiveChild& child : taken) reap_until(child.pid, deadline);
  for (const LiveChild& child : taken) reap_group_until(child.group, deadline);
}

std::size_t LiveChildGroups::size() const {
  const std::lock_guard lock(mutex_);
  return live_.size();
}

LiveChildGroups& live_child_groups() {
  static LiveChildGroups groups;
  return groups;
}
