#pragma once
// The names in an open directory, read with getdents64 straight into a
// buffer of its own: opendir/fdopendir would add up to three system calls to
// every listing, and the captures directory is listed on every request. The
// buffer is one page, on the stack of the lister: a large directory (/proc)
// only takes more reads.
#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>

#include "base/system_error.h"

class DirectoryEntries {
 public:
  // Does not own `fd`, which must stay open while names are read.
  explicit DirectoryEntries(int fd) : fd_(fd) {}
  DirectoryEntries(const DirectoryEntries&) = delete;
  DirectoryEntries& operator=(const DirectoryEntries&) = delete;

  // The next name, "." and ".." left out; nothing once all were read. The
  // view ends in a NUL byte and stays valid until the next call.
  std::expected<std::optional<std::string_view>, SystemError> next();

 private:
  int fd_;
  std::size_t offset_ = 0;
  std::size_t filled_ = 0;
  bool ended_ = false;
  alignas(8) std::array<char, 4096> buffer_;
};
