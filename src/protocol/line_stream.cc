/*
 * Frames newline-ended lines over a connected socket. `write_line` sends the line and its line
 * feed within one deadline. `read_line` first takes a line already in the buffer; otherwise it
 * sets the receive timeout to the time left, receives once through `fill_line_buffer`, and loops.
 * `take_buffered_line` splits lines off the front of the buffer and keeps `scanned` so that bytes
 * already searched are not searched again. `fill_line_buffer` sizes each receive so that the
 * buffer only grows past `limit` + 1 bytes after it already holds that many.
 */
#include "protocol/line_stream.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>

#include "base/retry_io.h"

namespace {

using std::chrono::microseconds;
using std::chrono::steady_clock;

constexpr std::size_t MAX_RECEIVE_BYTES = 65536;

timeval to_timeval(microseconds time) {
  timeval result{};
  result.tv_sec = static_cast<time_t>(time.count() / 1000000);
  result.tv_usec = static_cast<suseconds_t>(time.count() % 1000000);
  return result;
}

bool set_socket_timeout(int fd, int option, microseconds time) {
  const timeval value = to_timeval(time);
  return ::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value) == 0;
}

// Rounds up, so a remainder of less than a microsecond still counts as time left rather than as an
// expired deadline.
microseconds time_left(Deadline deadline) { return std::chrono::ceil<microseconds>(deadline - steady_clock::now()); }

bool is_transient(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == ETIMEDOUT || error == EINTR; }

}  // namespace

std::expected<void, BridgeClientError> write_line(LineStream& stream, std::string_view line, Deadline deadline) {
  if (line.size() > stream.limit) return std::unexpected(BridgeClientError::LineTooLong{stream.limit});
  std::string framed;
  framed.reserve(line.size() + 1);
  framed.append(line);
  framed.push_back('\n');
  // Bounded by the deadline as a whole, not per send: a bridge that reads a
  // few bytes at a time must not keep the request going past it.
  if (auto sent = send_all_before(stream.socket.get(), framed, MSG_NOSIGNAL, deadline); !sent) {
    if (sent.error().code == ETIMEDOUT) return std::unexpected(BridgeClientError::Timeout{});
    return std::unexpected(BridgeClientError::Closed{true});
  }
  return {};
}

std::expected<std::string, BridgeClientError> read_line(LineStream& stream, Deadline deadline) {
  const BridgeClientError closed = BridgeClientError::Closed{true};
  for (;;) {
    auto buffered = take_buffered_line(stream);
    if (!buffered) return std::unexpected(buffered.error());
    if (*buffered) return std::move(**buffered);

    const microseconds left = time_left(deadline);
    // Transient receive errors loop back to this point, so an expired deadline ends the loop here
    // as Timeout.
    if (left.count() <= 0) return std::unexpected(BridgeClientError::Timeout{});
    // A zero SO_RCVTIMEO means waiting without limit, so at least 1 ms is set; the last receive
    // may therefore run up to 1 ms past the deadline.
    if (!set_socket_timeout(stream.socket.get(), SO_RCVTIMEO, std::max(left, microseconds(1000)))) {
      return std::unexpected(closed);
    }
    const auto received = fill_line_buffer(stream);
    if (received && *received == 0) return std::unexpected(closed);
    // EAGAIN or EWOULDBLOCK is what an expired SO_RCVTIMEO gives; these and EINTR retry instead of
    // closing.
    if (!received && !is_transient(received.error().code)) return std::unexpected(closed);
  }
}

std::expected<std::optional<std::string>, BridgeClientError> take_buffered_line(LineStream& stream) {
  const std::size_t end = stream.buffer.find('\n', stream.scanned);
  if (end == std::string::npos) {
    stream.scanned = stream.buffer.size();
    // Example: with limit 10, eleven bytes without a line feed can never form an allowed line, so
    // the read fails now instead of waiting for more.
    if (stream.buffer.size() > stream.limit) return std::unexpected(BridgeClientError::LineTooLong{stream.limit});
    return std::nullopt;
  }
  std::string line = stream.buffer.substr(0, end);
  stream.buffer.erase(0, end + 1);
  // The bytes left after the taken line have not been searched yet.
  stream.scanned = 0;
  if (line.size() > stream.limit) return std::unexpected(BridgeClientError::LineTooLong{stream.limit});
  return line;
}

std::expected<std::size_t, SystemError> fill_line_buffer(LineStream& stream) {
  const std::uint64_t buffered = stream.buffer.size();
  // Example: with limit 10 and 4 bytes buffered, room is 7, so the buffer holds at most 11; once
  // it holds 11 or more, one byte is still read.
  const std::uint64_t room = buffered < stream.limit + 1 ? stream.limit + 1 - buffered : 1;
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(room, MAX_RECEIVE_BYTES));

  stream.buffer.resize(buffered + wanted);
  const ssize_t n = ::recv(stream.socket.get(), stream.buffer.data() + buffered, wanted, 0);
  // errno is saved at once, because the resize below could change it.
  const int error = errno;
  // Trims the buffer back to the bytes actually received; on an error or a close nothing is kept.
  stream.buffer.resize(buffered + (n > 0 ? static_cast<std::size_t>(n) : 0));
  if (n < 0) return std::unexpected(SystemError{error});
  return static_cast<std::size_t>(n);
}
