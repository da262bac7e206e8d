#include "runtime/signal_watch.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>

namespace {

std::atomic<bool> term_arrived{false};
std::atomic<bool> int_arrived{false};
std::atomic<bool> hup_arrived{false};
// The self-pipe that wakes the runtime. It is made once and kept for the life
// of the process, because the handlers stay installed that long.
int wake_read_fd = -1;
std::atomic<int> wake_write_fd{-1};

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

extern "C" void on_stop_signal(int signal) {
  const int saved_errno = errno;
  (signal == SIGTERM ? term_arrived : signal == SIGINT ? int_arrived : hup_arrived).store(true);
  const int fd = wake_write_fd.load();
  if (fd >= 0) {
    const char byte = 1;
    // A full pipe already holds a wake-up; nothing to do about a failure.
    [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1);
  }
  errno = saved_errno;
}

std::expected<void, SystemError> make_wake_pipe() {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (wake_read_fd >= 0) return {};
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return std::unexpected(SystemError::last());
  wake_read_fd = fds[0];
  wake_write_fd.store(fds[1]);
  return {};
}

void drain_wake_pipe(int fd) {
  char buffer[256];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
}

constexpr std::array<int, 3> STOP_SIGNALS{SIGTERM, SIGINT, SIGHUP};

// A hang-up that the parent chose to ignore (nohup) stays ignored: the server
// was started to outlive its terminal.
bool keeps_inherited_ignore(int signal) {
  struct sigaction current {};
  return signal == SIGHUP && ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// In the order of STOP_SIGNALS; when one fails, those before it get their
// previous actions back.
std::expected<void, SystemError> install_handlers() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  std::array<struct sigaction, STOP_SIGNALS.size()> previous{};
  for (std::size_t i = 0; i < STOP_SIGNALS.size(); ++i) {
    if (keeps_inherited_ignore(STOP_SIGNALS[i])) {
      previous[i].sa_handler = SIG_IGN;
      continue;
    }
    if (::sigaction(STOP_SIGNALS[i], &action, &previous[i]) != 0) {
      const SystemError error = SystemError::last();
      while (i-- > 0) ::sigaction(STOP_SIGNALS[i], &previous[i], nullptr);
      return std::unexpected(error);
    }
  }
  return {};
}

}  // namespace

std::string_view stop_signal_name(StopSignal signal) {
  switch (signal) {
    case StopSignal::Term: return "SIGTERM";
    case StopSignal::Int: return "SIGINT";
    case StopSignal::Hup: return "SIGHUP";
  }
  return "SIGTERM";
}

std::expected<std::unique_ptr<SignalWatch>, SystemError> SignalWatch::start(const asio::any_io_executor& executor) {
  if (auto made = make_wake_pipe(); !made) return std::unexpected(made.error());
  const int own_fd = ::fcntl(wake_read_fd, F_DUPFD_CLOEXEC, 0);
  if (own_fd < 0) return std::unexpected(SystemError::last());
  std::optional<asio::posix::stream_descriptor> wake;
  try {
    wake.emplace(executor, own_fd);
  } catch (const std::system_error& error) {
    ::close(own_fd);
    return std::unexpected(SystemError{error.code().value()});
  }
  // Deliveries from before are forgotten first: once the handlers are in
  // place, a signal's default action is gone and its flag is all that is left.
  term_arrived.store(false);
  int_arrived.store(false);
  hup_arrived.store(false);
  drain_wake_pipe(wake_read_fd);
  if (auto installed = install_handlers(); !installed) return std::unexpected(installed.error());
  return std::unique_ptr<SignalWatch>(new SignalWatch(std::move(*wake)));
}

std::optional<StopSignal> SignalWatch::pending() const {
  if (term_arrived.load()) return StopSignal::Term;
  if (int_arrived.load()) return StopSignal::Int;
  if (hup_arrived.load()) return StopSignal::Hup;
  return std::nullopt;
}

asio::awaitable<void> SignalWatch::next_delivery() {
  asio::error_code ignored;
  co_await wake_.async_wait(asio::posix::stream_descriptor::wait_read,
                            asio::redirect_error(asio::use_awaitable, ignored));
  drain_wake_pipe(wake_.native_handle());
}

void SignalWatch::cancel() { wake_.cancel(); }
