#pragma once
// Writing whole lines to the process's streams. Errors are returned to the
// caller, which decides whether a lost line matters.
#include <expected>
#include <string_view>

#include "base/system_error.h"

struct OutputStream {
  int fd;
  std::expected<void, SystemError> write_line(std::string_view line) const;
};

// Writes "error: {text}" and ignores a failed write: there is nowhere left to
// report it.
void write_error_line(OutputStream err, std::string_view text);
