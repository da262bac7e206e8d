#pragma once
// Puts a script of failures and short transfers in place of the system calls
// of base/retry_io for the life of one object. Each call of the seam takes the
// next step of the script: a failure with an errno value, or the real call
// limited to a number of bytes (ftruncate too takes a step, but only its
// failures matter). Once the script is used up, calls go to the
// kernel unchanged.
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "base/retry_io.h"

struct FaultStep {
  int error = 0;            // fail with this errno, when not 0
  std::size_t at_most = 0;  // otherwise: the real call, with at most this many bytes

  static FaultStep fail(int error) { return FaultStep{error, 0}; }
  static FaultStep limit(std::size_t bytes) { return FaultStep{0, bytes}; }
};

class FaultySystemCalls {
 public:
  explicit FaultySystemCalls(std::vector<FaultStep> script) : scope_(CALLS) {
    std::lock_guard lock(state().mutex);
    state().script.assign(script.begin(), script.end());
    state().calls = 0;
  }
  ~FaultySystemCalls() {
    std::lock_guard lock(state().mutex);
    state().script.clear();
  }
  FaultySystemCalls(const FaultySystemCalls&) = delete;
  FaultySystemCalls& operator=(const FaultySystemCalls&) = delete;

  // The calls made so far, scripted or not.
  std::size_t calls() const {
    std::lock_guard lock(state().mutex);
    return state().calls;
  }
  // The steps not taken yet.
  std::size_t steps_left() const {
    std::lock_guard lock(state().mutex);
    return state().script.size();
  }

 private:
  struct State {
    std::mutex mutex;
    std::deque<FaultStep> script;
    std::size_t calls = 0;
  };
  static State& state() {
    static State shared;
    return shared;
  }

  // Takes the next step: false with errno set for a scripted failure, else
  // true with the bytes the real call may move.
  static bool next_step(std::size_t wanted, std::size_t& allowed) {
    std::lock_guard lock(state().mutex);
    ++state().calls;
    allowed = wanted;
    if (state().script.empty()) return true;
    const FaultStep step = state().script.front();
    state().script.pop_front();
    if (step.error != 0) {
      errno = step.error;
      return false;
    }
    allowed = std::min(wanted, step.at_most);
    return true;
  }

  static ssize_t read(int fd, void* buffer, std::size_t size) {
    std::size_t allowed = 0;
    if (!next_step(size, allowed)) return -1;
    return ::read(fd, buffer, allowed);
  }
  static ssize_t write(int fd, const void* bytes, std::size_t size) {
    std::size_t allowed = 0;
    if (!next_step(size, allowed)) return -1;
    return ::write(fd, bytes, allowed);
  }
  static ssize_t send(int fd, const void* bytes, std::size_t size, int flags) {
    std::size_t allowed = 0;
    if (!next_step(size, allowed)) return -1;
    return ::send(fd, bytes, allowed, flags);
  }
  static ssize_t writev(int fd, const iovec* parts, int count) {
    std::size_t total = 0;
    for (int i = 0; i < count; ++i) total += parts[i].iov_len;
    std::size_t allowed = 0;
    if (!next_step(total, allowed)) return -1;
    // The leading parts that fit in the limit, the last one cut short.
    std::vector<iovec> kept;
    for (int i = 0; i < count && allowed > 0; ++i) {
      const std::size_t length = std::min(parts[i].iov_len, allowed);
      kept.push_back(iovec{parts[i].iov_base, length});
      allowed -= length;
    }
    return ::writev(fd, kept.data(), static_cast<int>(kept.size()));
  }

  // A scripted failure, or the real call (a byte limit does not apply).
  static int ftruncate(int fd, off_t size) {
    std::size_t allowed = 0;
    if (!next_step(0, allowed)) return -1;
    return ::ftruncate(fd, size);
  }

  static constexpr SystemCalls CALLS{read, write, writev, send, ftruncate};
  ScopedSystemCalls scope_;
};
