/*
 * Reads the source in 64 KiB chunks and gathers lines across them: next_read cuts lines from the
 * buffered chunk, next refills through fill when the chunk is spent, and at_end hands over the
 * unterminated remainder.
 */
#include "mcp/line_reader.h"

#include <cstring>
#include <string_view>
#include <utility>

namespace {

constexpr std::size_t CHUNK_BYTES = 65536;
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

void trim_line(std::string& line) {
  // The carriage return goes first, so a line of just "\r" ends up empty and is skipped.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.starts_with(BYTE_ORDER_MARK)) line.erase(0, BYTE_ORDER_MARK.size());
}

}  // namespace

LineReader::LineReader(std::shared_ptr<ByteSource> source, std::size_t max_line_bytes)
    : source_(std::move(source)), max_line_bytes_(max_line_bytes), chunk_(CHUNK_BYTES) {}

bool LineReader::fill() {
  if (ended_) return false;
  auto got = source_->read_some(chunk_);
  if (!got || *got == 0) {
    // Sticky: after an error or a zero-byte read the source is never read again.
    ended_ = true;
    return false;
  }
  chunk_start_ = 0;
  chunk_end_ = *got;
  return true;
}

LineEvent LineReader::next() {
  for (;;) {
    if (auto event = next_read()) return std::move(*event);
    if (!fill()) return at_end();
  }
}

std::optional<LineEvent> LineReader::next_read() {
  while (chunk_start_ < chunk_end_) {
    const char* start = chunk_.data() + chunk_start_;
    const std::size_t available = chunk_end_ - chunk_start_;
    const auto* newline = static_cast<const char*>(std::memchr(start, '\n', available));
    const std::size_t taken = newline ? static_cast<std::size_t>(newline - start) : available;
    // line_ never exceeds the limit, so the subtraction cannot wrap: with limit 10 and 8 bytes
    // held, 3 more bytes give 3 > 2 and the line is dropped.
    if (!too_long_ && taken > max_line_bytes_ - line_.size()) {
      too_long_ = true;
      // Swapping with an empty string also releases the capacity the dropped line held.
      std::string().swap(line_);
    }
    if (!too_long_) line_.append(start, taken);
    chunk_start_ += newline ? taken + 1 : taken;
    if (!newline) break;
    if (too_long_) {
      too_long_ = false;
      return LineTooLong{};
    }
    trim_line(line_);
    if (!line_.empty()) return std::exchange(line_, std::string());
  }
  return std::nullopt;
}

LineEvent LineReader::at_end() {
  // An overlong last line without a line feed is still reported.
  if (too_long_) {
    too_long_ = false;
    return LineTooLong{};
  }
  trim_line(line_);
  if (line_.empty()) return EndOfInput{};
  return std::exchange(line_, std::string());
}
