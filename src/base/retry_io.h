#pragma once
// Reads and writes that repeat what the kernel asks to be repeated: a call
// interrupted by a signal (EINTR) and a write that took only part of the
// bytes. Every other failure goes back to the caller; EAGAIN too, unless the
// caller asks to wait until the descriptor is ready again.
//
// The system calls go through one table of function pointers, so that tests
// can put failures and short transfers in their place (ScopedSystemCalls).
// Production code never changes the table: a call costs one indirect jump.
#include <sys/types.h>
#include <sys/uio.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/system_error.h"

// The system calls the functions below make.
struct SystemCalls {
  ssize_t (*read)(int fd, void* buffer, std::size_t size);
  ssize_t (*write)(int fd, const void* bytes, std::size_t size);
  ssize_t (*writev)(int fd, const iovec* parts, int count);
  ssize_t (*send)(int fd, const void* bytes, std::size_t size, int flags);
  int (*ftruncate)(int fd, off_t size);
};

// The kernel's own calls.
const SystemCalls& kernel_system_calls();

// Puts `calls` in place of the current table until it goes out of scope. For
// tests: the replacement is seen by every thread, so only one may be active.
class ScopedSystemCalls {
 public:
  explicit ScopedSystemCalls(const SystemCalls& calls);
  ~ScopedSystemCalls();
  ScopedSystemCalls(const ScopedSystemCalls&) = delete;
  ScopedSystemCalls& operator=(const ScopedSystemCalls&) = delete;

 private:
  const SystemCalls* previous_;
};

// What EAGAIN (or EWOULDBLOCK) means to the caller: a failure to report, or a
// descriptor left non-blocking by someone else, to be waited on with poll.
enum class WhenBlocked { Report, Wait };

// One read of at most `buffer.size()` bytes: what it got, 0 at the end of
// input. A short read is returned as it is.
std::expected<std::size_t, SystemError> read_some(int fd, std::span<char> buffer,
                                                  WhenBlocked blocked = WhenBlocked::Report);

// Writes every byte. A write that makes no progress fails with WRITE_ZERO.
std::expected<void, SystemError> write_all(int fd, std::string_view bytes, WhenBlocked blocked = WhenBlocked::Report);

// write_all over send(2), for the flags (MSG_NOSIGNAL) that write(2) lacks.
std::expected<void, SystemError> send_all(int fd, std::string_view bytes, int flags);

// send_all that ends at `deadline`, however slowly the peer reads: each send
// takes only what fits without waiting (MSG_DONTWAIT), and the wait for room
// is a poll bounded by the time left. Past the deadline it fails with
// ETIMEDOUT, possibly after part of the bytes went out.
std::expected<void, SystemError> send_all_before(int fd, std::string_view bytes, int flags,
                                                 std::chrono::steady_clock::time_point deadline);

// Cuts the file back (or extends it) to `size` bytes.
std::expected<void, SystemError> truncate_file(int fd, off_t size);

// How far writing a run of parts got: the parts written whole, and the failure
// that stopped the rest.
struct PartsWritten {
  std::size_t parts = 0;
  std::optional<SystemError> error;
};

// Writes the parts one after another with as few writev calls as the
// descriptor takes, stopping at the first failure.
PartsWritten writev_all(int fd, std::span<const std::string> parts, WhenBlocked blocked = WhenBlocked::Report);
