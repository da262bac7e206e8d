#include "mcp/line_reader.h"

#include <cstring>
#include <string_view>

namespace {

constexpr std::size_t CHUNK_BYTES = 65536;
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

void trim_line(std::string& line) {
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
    ended_ = true;
    return false;
  }
  chunk_start_ = 0;
  chunk_end_ = *got;
  return true;
}

LineEvent LineReader::next() {
  std::string line;
  bool too_long = false;
  for (;;) {
    if (chunk_start_ == chunk_end_ && !fill()) {
      if (too_long) return LineTooLong{};
      trim_line(line);
      if (line.empty()) return EndOfInput{};
      return line;
    }
    const char* start = chunk_.data() + chunk_start_;
    const std::size_t available = chunk_end_ - chunk_start_;
    const auto* newline = static_cast<const char*>(std::memchr(start, '\n', available));
    const std::size_t taken = newline ? static_cast<std::size_t>(newline - start) : available;
    if (!too_long && taken > max_line_bytes_ - line.size()) {
      too_long = true;
      std::string().swap(line);
    }
    if (!too_long) line.append(start, taken);
    chunk_start_ += newline ? taken + 1 : taken;
    if (!newline) continue;
    if (too_long) return LineTooLong{};
    trim_line(line);
    if (!line.empty()) return line;
  }
}
