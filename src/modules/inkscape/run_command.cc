#include "modules/inkscape/run_command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "base/group_gone.h"
#include "base/live_child_groups.h"
#include "base/unique_fd.h"
#include "modules/inkscape/run_command_pipe.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto POLL_INTERVAL = std::chrono::milliseconds(10);
constexpr auto GROUP_GONE_WAIT = std::chrono::seconds(2);

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Both ends close on exec, so that children started at the same time by
// other threads do not keep this pipe open.
std::expected<Pipe, SystemError> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(SystemError::last());
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::expected<std::future<PipeOutput>, SystemError> start_reader(UniqueFd pipe, std::uint64_t cap) {
  std::promise<PipeOutput> sender;
  auto receiver = sender.get_future();
  try {
    std::thread(drain_pipe_capped, std::move(pipe), cap, std::move(sender)).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(SystemError{error.code().value()});
  } catch (...) {
    return std::unexpected(SystemError{ENOMEM});
  }
  return receiver;
}

// Polls every 10 ms without reaping; false when the deadline came first. A
// failed check other than an interruption counts as the child's end.
bool wait_for_end(pid_t pid, Clock::time_point deadline) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      return true;
    }
    if (info.si_pid == pid) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(POLL_INTERVAL);  // resumes an interrupted sleep
  }
}

std::expected<int, SystemError> reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(SystemError::last());
  }
  return status;
}

// Kills the group and the child, then reaps the child and what of its group
// is ours. The child is killed by its own id too: one that left its group
// would otherwise never be reaped. When the server's stop has ended the child
// already, it has been reaped there and there is no status to give.
std::expected<int, SystemError> kill_and_reap(const LiveChild& child) {
  if (!live_child_groups().kill_and_release(child.pid)) return std::unexpected(SystemError{ECHILD});
  auto status = reap(child.pid);
  reap_group_until(child.group, Clock::now() + GROUP_GONE_WAIT);
  return status;
}

}  // namespace

std::expected<RunOutput, RunCommandError> run_command(const CommandSpec& spec, std::uint32_t timeout_s,
                                                      std::uint64_t cap, Lifeline lifeline) {
  auto out = make_pipe();
  if (!out) return std::unexpected(RunCommandError::Spawn{out.error()});
  auto err = make_pipe();
  if (!err) return std::unexpected(RunCommandError::Spawn{err.error()});
  const ChildOutputs outputs{out->write.get(), err->write.get()};

  const auto child = live_child_groups().spawn(spec, outputs, lifeline);
  // Only the child may hold the writing ends, or the readers never see the end.
  out->write.reset();
  err->write.reset();
  if (!child) return std::unexpected(RunCommandError::Spawn{child.error()});

  auto out_receiver = start_reader(std::move(out->read), cap);
  auto err_receiver = start_reader(std::move(err->read), cap);
  if (!out_receiver || !err_receiver) {
    // The child is still ended and reaped; without a reader there is no run.
    const auto status = kill_and_reap(*child);
    if (!status) return std::unexpected(RunCommandError::Wait{status.error()});
    return std::unexpected(RunCommandError::Spawn{out_receiver ? err_receiver.error() : out_receiver.error()});
  }

  const auto deadline = Clock::now() + std::chrono::seconds(timeout_s);
  const bool ended = wait_for_end(child->pid, deadline);
  const auto status = kill_and_reap(*child);
  if (!status) return std::unexpected(RunCommandError::Wait{status.error()});
  // The outputs of a child that timed out are never shown, so they are not
  // waited for.
  if (!ended) return std::unexpected(RunCommandError::TimedOut{});

  PipeOutput out_kept = collect_pipe_output(*out_receiver);
  PipeOutput err_kept = collect_pipe_output(*err_receiver);
  return RunOutput{std::move(out_kept.bytes), std::move(err_kept.bytes), *status, out_kept.dropped, err_kept.dropped};
}
