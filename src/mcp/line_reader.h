#pragma once
// Splits the input into lines: a carriage return before the line feed and a
// byte-order mark at the start of a line are dropped, empty lines are
// skipped, and a last line without a line feed is still taken. A line longer
// than the limit is skipped without being kept in memory.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mcp/byte_stream.h"

struct LineTooLong {};
struct EndOfInput {};

using LineEvent = std::variant<std::string, LineTooLong, EndOfInput>;

class LineReader {
 public:
  LineReader(std::shared_ptr<ByteSource> source, std::size_t max_line_bytes);

  // Blocks until a whole line, an overlong line or the end of input. A read
  // error counts as the end of input.
  LineEvent next();

  // The next whole line (or overlong line) when what was already read holds
  // one; never reads.
  std::optional<LineEvent> next_read();

 private:
  bool fill();
  // The event at the end of input, for what is left of the last line.
  LineEvent at_end();

  std::shared_ptr<ByteSource> source_;
  std::size_t max_line_bytes_;
  std::vector<char> chunk_;
  std::size_t chunk_start_ = 0;
  std::size_t chunk_end_ = 0;
  // The line being gathered across reads.
  std::string line_;
  bool too_long_ = false;
  bool ended_ = false;
};
