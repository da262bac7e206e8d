#include "mcp/byte_stream.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace {

// After EAGAIN on a non-blocking descriptor: wait until it is ready.
bool wait_ready(int fd, short events) {
  pollfd entry{fd, events, 0};
  for (;;) {
    if (::poll(&entry, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

bool ByteSource::wait_closed(std::chrono::milliseconds wait) {
  std::this_thread::sleep_for(wait);
  return false;
}

bool FdSource::wait_closed(std::chrono::milliseconds wait) {
  // Only the hang-up events are asked for: data waiting to be read does not
  // end the wait.
  pollfd entry{fd_, POLLRDHUP, 0};
  const int ready = ::poll(&entry, 1, static_cast<int>(wait.count()));
  return ready > 0 && (entry.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0;
}

std::expected<std::size_t, SystemError> FdSource::read_some(std::span<char> buffer) {
  for (;;) {
    const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(fd_, POLLIN)) continue;
    return std::unexpected(SystemError::last());
  }
}

std::expected<void, SystemError> FdSink::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd_, bytes.data(), bytes.size());
    if (put > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(put));
      continue;
    }
    if (put == 0) return std::unexpected(SystemError{SystemError::WRITE_ZERO});
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(fd_, POLLOUT)) continue;
    return std::unexpected(SystemError::last());
  }
  return {};
}
