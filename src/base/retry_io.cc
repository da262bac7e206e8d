/*
 * Routes read, write, writev, send and ftruncate through the table that active_calls points to,
 * which ScopedSystemCalls swaps for all threads at once. The loops keep calling until done: a
 * positive count advances past what went out, a zero count fails as WRITE_ZERO, and a failure is
 * retried on EINTR, or on EAGAIN after an unbounded poll when the caller chose to wait.
 * send_all_before never blocks in send and bounds each poll by the deadline. writev_all keeps a
 * part index and an offset within it across short writes.
 */
#include "base/retry_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace {

// Parts handed to one writev call at most.
constexpr std::size_t WRITEV_PARTS = 64;

// The table active_calls points to until a ScopedSystemCalls replaces it.
constexpr SystemCalls KERNEL_CALLS{::read, ::write, ::writev, ::send, ::ftruncate};

// Swapped only by tests; atomic so that a swap is never a data race with a
// call on another thread.
constinit std::atomic<const SystemCalls*> active_calls{&KERNEL_CALLS};

const SystemCalls& calls() { return *active_calls.load(std::memory_order_relaxed); }

// After EAGAIN on a non-blocking descriptor: waits until it is ready.
bool wait_ready(int fd, short events) {
  pollfd entry{fd, events, 0};
  for (;;) {
    // A timeout of -1 waits with no limit; an interrupted poll is made again.
    if (::poll(&entry, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

// Whether a call that failed with errno should be made again. When waiting
// fails, errno tells why.
bool repeat_after_failure(int fd, short events, WhenBlocked blocked) {
  if (errno == EINTR) return true;
  // Both are checked because the two may be different values on some platforms.
  const bool would_block = errno == EAGAIN || errno == EWOULDBLOCK;
  // In Report mode nothing is waited on, so errno still holds EAGAIN when the caller reads it.
  return would_block && blocked == WhenBlocked::Wait && wait_ready(fd, events);
}

// Repeats `write_once(rest)` until every byte is written.
template <typename WriteOnce>
std::expected<void, SystemError> write_whole(int fd, std::string_view bytes, WhenBlocked blocked,
                                             WriteOnce write_once) {
  while (!bytes.empty()) {
    const ssize_t put = write_once(bytes);
    if (put > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(put));
      continue;
    }
    // A write that took nothing yet reported no error would make this loop spin forever, so it
    // fails instead.
    if (put == 0) return std::unexpected(SystemError{SystemError::WRITE_ZERO});
    if (!repeat_after_failure(fd, POLLOUT, blocked)) return std::unexpected(SystemError::last());
  }
  return {};
}

}  // namespace

const SystemCalls& kernel_system_calls() { return KERNEL_CALLS; }

// exchange returns the table in force, which the destructor puts back, so nested swaps unwind in
// reverse order.
ScopedSystemCalls::ScopedSystemCalls(const SystemCalls& calls) : previous_(active_calls.exchange(&calls)) {}

ScopedSystemCalls::~ScopedSystemCalls() { active_calls.store(previous_); }

std::expected<std::size_t, SystemError> read_some(int fd, std::span<char> buffer, WhenBlocked blocked) {
  for (;;) {
    const ssize_t got = calls().read(fd, buffer.data(), buffer.size());
    // Zero means end of input and is returned like any other count.
    if (got >= 0) return static_cast<std::size_t>(got);
    if (!repeat_after_failure(fd, POLLIN, blocked)) return std::unexpected(SystemError::last());
  }
}

std::expected<void, SystemError> write_all(int fd, std::string_view bytes, WhenBlocked blocked) {
  return write_whole(fd, bytes, blocked,
                     [fd](std::string_view rest) { return calls().write(fd, rest.data(), rest.size()); });
}

std::expected<void, SystemError> send_all(int fd, std::string_view bytes, int flags) {
  return write_whole(fd, bytes, WhenBlocked::Report,
                     [fd, flags](std::string_view rest) { return calls().send(fd, rest.data(), rest.size(), flags); });
}

std::expected<void, SystemError> send_all_before(int fd, std::string_view bytes, int flags,
                                                 std::chrono::steady_clock::time_point deadline) {
  using std::chrono::milliseconds;
  while (!bytes.empty()) {
    // MSG_DONTWAIT keeps a full socket buffer from blocking past the deadline, even on a blocking
    // socket.
    const ssize_t put = calls().send(fd, bytes.data(), bytes.size(), flags | MSG_DONTWAIT);
    if (put > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(put));
      continue;
    }
    if (put == 0) return std::unexpected(SystemError{SystemError::WRITE_ZERO});
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(SystemError::last());
    // Rounded up: with 0.3 ms left this gives 1 ms of poll rather than an early ETIMEDOUT.
    const auto left = std::chrono::ceil<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(SystemError{ETIMEDOUT});
    pollfd entry{fd, POLLOUT, 0};
    // The cap keeps a far deadline inside int; after each poll the loop checks the time left
    // again.
    const int wait_ms = static_cast<int>(std::min<milliseconds::rep>(left.count(), 60'000));
    // A timed-out or interrupted poll just leads to another send, which either makes progress or
    // reaches the deadline check.
    if (::poll(&entry, 1, wait_ms) < 0 && errno != EINTR) return std::unexpected(SystemError::last());
  }
  return {};
}

std::expected<void, SystemError> truncate_file(int fd, off_t size) {
  for (;;) {
    if (calls().ftruncate(fd, size) == 0) return {};
    if (errno != EINTR) return std::unexpected(SystemError::last());
  }
}

PartsWritten writev_all(int fd, std::span<const std::string> parts, WhenBlocked blocked) {
  PartsWritten result;
  std::size_t offset = 0;  // what is already written of parts[result.parts]
  iovec pending[WRITEV_PARTS];
  for (;;) {
    // Skips finished parts, empty ones included, so writev never gets a zero-length first entry,
    // and ends once every part is written.
    while (result.parts < parts.size() && offset == parts[result.parts].size()) {
      ++result.parts;
      offset = 0;
    }
    if (result.parts == parts.size()) return result;
    int count = 0;
    // At most WRITEV_PARTS entries per call; the rest go in later rounds.
    for (std::size_t i = result.parts; i < parts.size() && count < static_cast<int>(WRITEV_PARTS); ++i) {
      const std::size_t skip = i == result.parts ? offset : 0;
      pending[count++] = iovec{const_cast<char*>(parts[i].data() + skip), parts[i].size() - skip};
    }
    const ssize_t put = calls().writev(fd, pending, count);
    if (put > 0) {
      // Whole parts written are counted at the top of the loop.
      for (auto left = static_cast<std::size_t>(put); left > 0;) {
        // Example: parts "abc" and "de", offset 1, put 3: a step of 2 finishes "abc" and moves to
        // "de", then a step of 1 leaves offset 1 there.
        const std::size_t step = std::min(left, parts[result.parts].size() - offset);
        offset += step;
        left -= step;
        if (offset == parts[result.parts].size() && left > 0) {
          ++result.parts;
          offset = 0;
        }
      }
      continue;
    }
    if (put == 0) {
      result.error = SystemError{SystemError::WRITE_ZERO};
      return result;
    }
    // When waiting fails, errno says why, and that becomes the error below.
    if (repeat_after_failure(fd, POLLOUT, blocked)) continue;
    result.error = SystemError::last();
    return result;
  }
}
