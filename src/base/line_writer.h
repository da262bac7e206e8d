#pragma once
// Lines written to a descriptor in one write each, so that lines of several
// threads or writers never mix. A failed write is returned to the caller,
// which decides whether the lost line matters.
#include <expected>
#include <string_view>

#include "base/system_error.h"

// What both programs say when a line of their report could not be written.
inline constexpr std::string_view REPORT_WRITE_FAILED_TEXT = "cannot write the report: ";

// Writes the line and a newline.
std::expected<void, SystemError> write_line(int fd, std::string_view line);

// "{program}: {text}" on standard error, for what a program reports on its
// own, outside any answer. A failed write is ignored: there is nowhere left to
// report it.
void report_line(std::string_view program, std::string_view text);

// Where code that tests watch writes its lines (the launcher's report and
// error lines).
class LineWriter {
 public:
  virtual ~LineWriter() = default;
  // Writes the line and a newline.
  virtual std::expected<void, SystemError> write_line(std::string_view line) = 0;
};

class FdLineWriter final : public LineWriter {
 public:
  explicit FdLineWriter(int fd) : fd_(fd) {}
  std::expected<void, SystemError> write_line(std::string_view line) override { return ::write_line(fd_, line); }

 private:
  int fd_;
};
