/*
 * Binds the abstract byte streams to file descriptors by handing each read and write to the
 * retry_io helpers with WhenBlocked::Wait, while the base classes give fallbacks that a descriptor
 * stream replaces.
 */
#include "mcp/byte_stream.h"

#include <poll.h>

#include <thread>

#include "base/retry_io.h"

// The fallback sleeps the whole wait and answers false, so a caller only ever learns of closing by
// reading.
bool ByteSource::wait_closed(std::chrono::milliseconds wait) {
  std::this_thread::sleep_for(wait);
  return false;
}

bool FdSource::wait_closed(std::chrono::milliseconds wait) {
  // Only the hang-up events are asked for: data waiting to be read does not
  // end the wait.
  pollfd entry{fd_, POLLRDHUP, 0};
  const int ready = ::poll(&entry, 1, static_cast<int>(wait.count()));
  // POLLHUP, POLLERR and POLLNVAL are reported even though only POLLRDHUP was asked for; a timeout
  // gives 0 and so false.
  return ready > 0 && (entry.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0;
}

std::expected<std::size_t, SystemError> FdSource::read_some(std::span<char> buffer) {
  return ::read_some(fd_, buffer, WhenBlocked::Wait);
}

std::expected<void, SystemError> FdSink::write_all(std::string_view bytes) {
  return ::write_all(fd_, bytes, WhenBlocked::Wait);
}

LinesWritten ByteSink::write_lines(std::span<const std::string> lines) {
  LinesWritten result;
  for (const std::string& line : lines) {
    // A line counts only once write_all succeeds for it, so a failure mid-line leaves it
    // uncounted.
    if (auto sent = write_all(line); !sent) {
      result.error = sent.error();
      break;
    }
    ++result.lines;
  }
  return result;
}

LinesWritten FdSink::write_lines(std::span<const std::string> lines) {
  const PartsWritten written = writev_all(fd_, lines, WhenBlocked::Wait);
  return LinesWritten{written.parts, written.error};
}
