#pragma once
// The byte streams an MCP session runs over. Both calls block, so they are
// only made on pool threads; tests put in-memory streams in their place.
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/system_error.h"

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads at least one byte; 0 means the end of input.
  virtual std::expected<std::size_t, SystemError> read_some(std::span<char> buffer) = 0;

  // Waits at most `wait` for the writer to close its end, without reading:
  // true once it has, even while what it wrote before is still unread. A
  // source that cannot tell waits and answers false.
  virtual bool wait_closed(std::chrono::milliseconds wait);
};

// How far writing a run of lines got: the lines written whole, and the
// failure that stopped the rest.
struct LinesWritten {
  std::size_t lines = 0;
  std::optional<SystemError> error;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual std::expected<void, SystemError> write_all(std::string_view bytes) = 0;

  // Writes the lines one after another, stopping at the first failure. This
  // one writes each with write_all; a sink may write them all at once.
  virtual LinesWritten write_lines(std::span<const std::string> lines);
};

// A descriptor the caller keeps open. Interrupted calls are repeated, and a
// descriptor left non-blocking by the parent is waited on with poll.
class FdSource final : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  std::expected<std::size_t, SystemError> read_some(std::span<char> buffer) override;
  // A pipe or a socket tells; a regular file never does.
  bool wait_closed(std::chrono::milliseconds wait) override;

 private:
  int fd_;
};

class FdSink final : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  std::expected<void, SystemError> write_all(std::string_view bytes) override;
  // As few writev calls as the descriptor takes.
  LinesWritten write_lines(std::span<const std::string> lines) override;

 private:
  int fd_;
};
