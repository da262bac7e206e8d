#pragma once
// Line framing of the bridge protocol: one compact JSON text per line, ended
// by a line feed, at most `limit` bytes without it. The receive buffer never
// holds more than `limit` + 1 bytes while no line feed arrives.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/system_error.h"
#include "base/unique_fd.h"
#include "protocol/bridge_client_error.h"

using Deadline = std::chrono::steady_clock::time_point;

struct LineStream {
  LineStream(UniqueFd socket, std::uint64_t limit) : socket(std::move(socket)), limit(limit) {}

  UniqueFd socket;     // connected, in blocking mode between operations
  std::string buffer;  // received bytes not yet taken as lines
  std::uint64_t limit;
  std::optional<std::string> pending_id;  // id of a request whose answer came too late
  // Length of the front of `buffer` already known to hold no line feed, so
  // that a long line arriving in many pieces is scanned only once.
  std::size_t scanned = 0;
};

// Sends `line` and a line feed before `deadline`. A line longer than the limit
// is refused before anything is sent. When the deadline passes first, the
// result is Timeout, and part of the line may have gone out.
std::expected<void, BridgeClientError> write_line(LineStream& stream, std::string_view line, Deadline deadline);

// The next line without its line feed, waiting until `deadline`.
std::expected<std::string, BridgeClientError> read_line(LineStream& stream, Deadline deadline);

// A complete line already in the buffer, or nothing.
std::expected<std::optional<std::string>, BridgeClientError> take_buffered_line(LineStream& stream);

// One receive into the buffer: the byte count (0 when the peer closed its side)
// or the system error.
std::expected<std::size_t, SystemError> fill_line_buffer(LineStream& stream);
