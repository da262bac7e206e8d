#include "protocol/exchange.h"

#include <fcntl.h>

#include <cerrno>
#include <string>

#include "protocol/json_line.h"
#include "protocol/line_stream.h"

namespace {

using Result = std::expected<nlohmann::json, BridgeClientError>;

BridgeClientError protocol_error(std::string text) { return BridgeClientError::Protocol{std::move(text)}; }

// The answer in `line` when it is an object carrying `id` as its text.
Result parse_answer(std::string_view line, std::string_view id) {
  auto answer = parse_json_line(line);
  if (!answer) {
    switch (answer.error()) {
      case JsonLineError::NotJson: return std::unexpected(protocol_error("a line is not valid JSON"));
      case JsonLineError::TooDeep:
        return std::unexpected(
            protocol_error("a line is nested more than " + std::to_string(MAX_LINE_DEPTH) + " levels deep"));
      case JsonLineError::NotObject: return std::unexpected(protocol_error("a line is not a JSON object"));
    }
  }
  const auto found = answer->find("id");
  if (found == answer->end() || !found->is_string() || found->get_ref<const std::string&>() != id) {
    return std::unexpected(protocol_error("an answer carries an unexpected id"));
  }
  return std::move(*answer);
}

bool set_nonblocking(int fd, bool nonblocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return ::fcntl(fd, F_SETFL, nonblocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

// Receives what has already arrived, without waiting, until a whole line is
// buffered: the line, or nothing when the rest has not arrived yet.
std::expected<std::optional<std::string>, BridgeClientError> receive_available_line(LineStream& stream) {
  const BridgeClientError closed = BridgeClientError::Closed{false};
  if (!set_nonblocking(stream.socket.get(), true)) return std::unexpected(closed);
  std::expected<std::optional<std::string>, BridgeClientError> result = std::nullopt;
  for (;;) {
    const auto received = fill_line_buffer(stream);
    if (!received && received.error().code == EINTR) continue;
    if (!received && (received.error().code == EAGAIN || received.error().code == EWOULDBLOCK)) break;
    if (!received || *received == 0) {
      result = std::unexpected(closed);
      break;
    }
    result = take_buffered_line(stream);
    if (!result || *result) break;
  }
  if (!set_nonblocking(stream.socket.get(), false)) return std::unexpected(closed);
  return result;
}

// Discards the late answer of a timed-out request, when it has arrived.
std::expected<void, BridgeClientError> drain_late_answer(LineStream& stream) {
  auto line = take_buffered_line(stream);
  if (line && !*line) line = receive_available_line(stream);
  if (!line) return std::unexpected(line.error());
  if (!*line) return std::unexpected(BridgeClientError::Busy{});
  auto answer = parse_answer(**line, *stream.pending_id);
  if (!answer) return std::unexpected(answer.error());
  stream.pending_id.reset();
  return {};
}

// Steps that run while the `io` lock is held and the connection is healthy.
Result exchange_locked(BridgeConnection& connection, nlohmann::json request,
                       std::chrono::steady_clock::duration timeout) {
  LineStream& stream = connection.io;
  if (stream.pending_id) {
    if (auto drained = drain_late_answer(stream); !drained) return std::unexpected(drained.error());
  }
  if (!request.is_object()) return std::unexpected(protocol_error("a request must be a JSON object"));

  const std::string id = "r" + std::to_string(connection.next_id.fetch_add(1));
  request["id"] = id;
  const auto line = encode_json_line(request);
  if (!line) return std::unexpected(protocol_error("cannot encode the request"));

  const Deadline deadline = std::chrono::steady_clock::now() + timeout;
  if (auto written = write_line(stream, *line, deadline); !written) {
    // A request cut off at its deadline: the bridge holds the start of a line
    // that no answer will follow, and would read the next request as its rest.
    if (written.error().is<BridgeClientError::Timeout>()) connection.shut_down();
    return std::unexpected(written.error());
  }
  auto answer_line = read_line(stream, deadline);
  if (!answer_line) {
    if (answer_line.error().is<BridgeClientError::Timeout>()) stream.pending_id = id;
    return std::unexpected(answer_line.error());
  }
  return parse_answer(*answer_line, id);
}

}  // namespace

Result exchange(BridgeConnection& connection, nlohmann::json request, std::chrono::steady_clock::duration timeout) {
  auto guard = connection.io_lock.try_lock();
  if (!guard) return std::unexpected(BridgeClientError::Busy{});
  if (guard->poisoned()) {
    connection.broken.store(true);
    return std::unexpected(BridgeClientError::Closed{false});
  }
  if (connection.broken.load()) return std::unexpected(BridgeClientError::Closed{false});

  auto result = exchange_locked(connection, std::move(request), timeout);
  if (!result && !result.error().is<BridgeClientError::Busy>() && !result.error().is<BridgeClientError::Timeout>()) {
    connection.shut_down();
  }
  return result;
}
