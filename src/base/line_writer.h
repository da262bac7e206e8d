#pragma once
// Where the launcher writes whole lines: report lines on standard output,
// error lines on standard error. A failed write is returned to the caller,
// which decides whether the lost line matters.
#include <expected>
#include <string_view>

#include "base/system_error.h"

class LineWriter {
 public:
  virtual ~LineWriter() = default;
  // Writes the line and a newline.
  virtual std::expected<void, SystemError> write_line(std::string_view line) = 0;
};

class FdLineWriter final : public LineWriter {
 public:
  explicit FdLineWriter(int fd) : fd_(fd) {}
  std::expected<void, SystemError> write_line(std::string_view line) override;

 private:
  int fd_;
};
