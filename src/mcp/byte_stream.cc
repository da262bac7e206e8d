#include "mcp/byte_stream.h"

#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace {

// Lines handed to one writev call at most.
constexpr std::size_t WRITEV_LINES = 64;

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

LinesWritten ByteSink::write_lines(std::span<const std::string> lines) {
  LinesWritten result;
  for (const std::string& line : lines) {
    if (auto sent = write_all(line); !sent) {
      result.error = sent.error();
      break;
    }
    ++result.lines;
  }
  return result;
}

LinesWritten FdSink::write_lines(std::span<const std::string> lines) {
  LinesWritten result;
  std::size_t offset = 0;  // what is already written of lines[result.lines]
  iovec parts[WRITEV_LINES];
  for (;;) {
    while (result.lines < lines.size() && offset == lines[result.lines].size()) {
      ++result.lines;
      offset = 0;
    }
    if (result.lines == lines.size()) return result;
    int count = 0;
    for (std::size_t i = result.lines; i < lines.size() && count < static_cast<int>(WRITEV_LINES); ++i) {
      const std::size_t skip = i == result.lines ? offset : 0;
      parts[count++] = iovec{const_cast<char*>(lines[i].data() + skip), lines[i].size() - skip};
    }
    const ssize_t put = ::writev(fd_, parts, count);
    if (put > 0) {
      // Whole lines written are counted at the top of the loop.
      for (auto left = static_cast<std::size_t>(put); left > 0;) {
        const std::size_t step = std::min(left, lines[result.lines].size() - offset);
        offset += step;
        left -= step;
        if (offset == lines[result.lines].size() && left > 0) {
          ++result.lines;
          offset = 0;
        }
      }
      continue;
    }
    if (put == 0) {
      result.error = SystemError{SystemError::WRITE_ZERO};
      return result;
    }
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(fd_, POLLOUT)) continue;
    result.error = SystemError::last();
    return result;
  }
}
