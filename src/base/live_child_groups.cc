#include "base/live_child_groups.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "base/group_gone.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto CHECK_INTERVAL = std::chrono::milliseconds(1);

// A child that ignored its own group (it left it) still dies by its id.
void kill_group_and_child(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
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

}  // namespace

std::expected<pid_t, SystemError> LiveChildGroups::spawn(const CommandSpec& spec, ChildOutputs outputs) {
  // Held across the start, so that `end_all` either sees the child listed or
  // has already refused it: no child can slip between the two.
  const std::lock_guard lock(mutex_);
  if (ended_) return std::unexpected(SystemError{ECANCELED});
  live_.reserve(live_.size() + 1);
  auto pid = spawn_child(spec, outputs);
  if (pid) live_.push_back(*pid);
  return pid;
}

bool LiveChildGroups::kill_and_release(pid_t pid) {
  const std::lock_guard lock(mutex_);
  const auto listed = std::find(live_.begin(), live_.end(), pid);
  if (listed == live_.end()) return false;
  kill_group_and_child(pid);
  live_.erase(listed);
  return true;
}

void LiveChildGroups::end_all(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::vector<pid_t> taken;
  {
    const std::lock_guard lock(mutex_);
    ended_ = true;
    taken.swap(live_);
    for (const pid_t pid : taken) kill_group_and_child(pid);
  }
  for (const pid_t pid : taken) reap_until(pid, deadline);
  // The group's other members (the child's own children) are reaped by
  // whoever adopted them; here they only have to have ended.
  for (const pid_t pid : taken) wait_group_gone_until(pid, deadline);
}

std::size_t LiveChildGroups::size() const {
  const std::lock_guard lock(mutex_);
  return live_.size();
}

LiveChildGroups& live_child_groups() {
  static LiveChildGroups groups;
  return groups;
}
