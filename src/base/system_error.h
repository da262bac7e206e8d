#pragma once
// A failed system call, kept as its error number and shown the way every
// message of both programs shows it: "<description> (os error <n>)".
#include <cerrno>
#include <string>

struct SystemError {
  // Not an errno value: a write that made no progress.
  static constexpr int WRITE_ZERO = -1;

  int code = 0;

  static SystemError last() { return SystemError{errno}; }
  bool operator==(const SystemError&) const = default;
};

std::string system_error_text(SystemError error);
