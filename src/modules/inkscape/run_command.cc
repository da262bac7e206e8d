#include "modules/inkscape/run_command.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "config/unique_fd.h"
#include "modules/inkscape/run_command_pipe.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto POLL_INTERVAL = std::chrono::milliseconds(10);
constexpr auto GROUP_CHECK_INTERVAL = std::chrono::milliseconds(1);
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

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The argument and environment arrays of the child, with their storage.
struct ChildArrays {
  std::vector<std::string> strings;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

// A NUL byte would silently cut an argument or a variable, so it is refused.
std::expected<ChildArrays, SystemError> child_arrays(const CommandSpec& spec) {
  ChildArrays arrays;
  arrays.strings.reserve(1 + spec.args.size() + spec.env.size());
  arrays.strings.push_back(spec.program);
  for (const auto& arg : spec.args) arrays.strings.push_back(arg);
  for (const auto& [name, value] : spec.env) arrays.strings.push_back(name + "=" + value);
  for (const auto& text : arrays.strings) {
    if (has_nul(text)) return std::unexpected(SystemError{EINVAL});
  }
  if (has_nul(spec.cwd)) return std::unexpected(SystemError{EINVAL});
  const std::size_t arg_count = 1 + spec.args.size();
  for (std::size_t i = 0; i < arrays.strings.size(); ++i) {
    (i < arg_count ? arrays.argv : arrays.envp).push_back(arrays.strings[i].data());
  }
  arrays.argv.push_back(nullptr);
  arrays.envp.push_back(nullptr);
  return arrays;
}

class SpawnFileActions {
 public:
  SpawnFileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// Each posix_spawn helper returns an error number, 0 on success.
int prepare_file_actions(SpawnFileActions& actions, const CommandSpec& spec, int out_fd, int err_fd) {
  if (int e = ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0)) return e;
  if (int e = ::posix_spawn_file_actions_adddup2(actions.get(), out_fd, 1)) return e;
  if (int e = ::posix_spawn_file_actions_adddup2(actions.get(), err_fd, 2)) return e;
  // Descriptors the server inherited without close-on-exec stay with it.
  if (int e = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3)) return e;
  return ::posix_spawn_file_actions_addchdir_np(actions.get(), spec.cwd.c_str());
}

// A new process group whose id is the child's own; no blocked signals and
// SIGPIPE back at its default, whatever the server set for itself.
int prepare_attributes(SpawnAttributes& attributes) {
  sigset_t empty;
  sigset_t defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  const short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (int e = ::posix_spawnattr_setflags(attributes.get(), flags)) return e;
  if (int e = ::posix_spawnattr_setpgroup(attributes.get(), 0)) return e;
  if (int e = ::posix_spawnattr_setsigmask(attributes.get(), &empty)) return e;
  return ::posix_spawnattr_setsigdefault(attributes.get(), &defaults);
}

std::expected<pid_t, SystemError> spawn_child(const CommandSpec& spec, int out_fd, int err_fd) {
  auto arrays = child_arrays(spec);
  if (!arrays) return std::unexpected(arrays.error());
  SpawnFileActions actions;
  if (int e = prepare_file_actions(actions, spec, out_fd, err_fd)) return std::unexpected(SystemError{e});
  SpawnAttributes attributes;
  if (int e = prepare_attributes(attributes)) return std::unexpected(SystemError{e});
  pid_t pid = 0;
  if (int e = ::posix_spawn(&pid, spec.program.c_str(), actions.get(), attributes.get(), arrays->argv.data(),
                            arrays->envp.data())) {
    return std::unexpected(SystemError{e});
  }
  return pid;
}

std::expected<std::future<std::string>, SystemError> start_reader(UniqueFd pipe, std::uint64_t cap) {
  std::promise<std::string> sender;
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

// Waits at most 2 s until no process of the group is left.
void wait_for_group_gone(pid_t group) {
  const auto limit = Clock::now() + GROUP_GONE_WAIT;
  while (!(::kill(-group, 0) != 0 && errno == ESRCH) && Clock::now() < limit) {
    std::this_thread::sleep_for(GROUP_CHECK_INTERVAL);
  }
}

// Kills the group and the child, then reaps the child. The child is killed by
// its own id too: one that left its group would otherwise never be reaped.
// Its id stays reserved until the reaping, so neither kill can hit a stranger.
std::expected<int, SystemError> kill_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  auto status = reap(pid);
  if (status) wait_for_group_gone(pid);
  return status;
}

}  // namespace

std::expected<RunOutput, RunCommandError> run_command(const CommandSpec& spec, std::uint32_t timeout_s,
                                                      std::uint64_t cap) {
  auto out = make_pipe();
  if (!out) return std::unexpected(RunCommandError::Spawn{out.error()});
  auto err = make_pipe();
  if (!err) return std::unexpected(RunCommandError::Spawn{err.error()});

  const auto pid = spawn_child(spec, out->write.get(), err->write.get());
  // Only the child may hold the writing ends, or the readers never see the end.
  out->write.reset();
  err->write.reset();
  if (!pid) return std::unexpected(RunCommandError::Spawn{pid.error()});

  auto out_receiver = start_reader(std::move(out->read), cap);
  auto err_receiver = start_reader(std::move(err->read), cap);
  if (!out_receiver || !err_receiver) {
    // The child is still ended and reaped; without a reader there is no run.
    const auto status = kill_and_reap(*pid);
    if (!status) return std::unexpected(RunCommandError::Wait{status.error()});
    return std::unexpected(RunCommandError::Spawn{out_receiver ? err_receiver.error() : out_receiver.error()});
  }

  const auto deadline = Clock::now() + std::chrono::seconds(timeout_s);
  const bool ended = wait_for_end(*pid, deadline);
  const auto status = kill_and_reap(*pid);
  if (!status) return std::unexpected(RunCommandError::Wait{status.error()});
  // The outputs of a child that timed out are never shown, so they are not
  // waited for.
  if (!ended) return std::unexpected(RunCommandError::TimedOut{});

  RunOutput output;
  output.stdout = collect_pipe_output(*out_receiver);
  output.stderr = collect_pipe_output(*err_receiver);
  output.status = *status;
  return output;
}
