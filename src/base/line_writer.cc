#include "base/line_writer.h"

#include <unistd.h>

#include <cerrno>
#include <string>

std::expected<void, SystemError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SystemError::last());
    }
    if (written == 0) return std::unexpected(SystemError{SystemError::WRITE_ZERO});
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, SystemError> write_line(int fd, std::string_view line) {
  std::string whole(line);
  whole.push_back('\n');
  return write_all(fd, whole);
}

void report_line(std::string_view program, std::string_view text) {
  std::string line(program);
  line.append(": ").append(text);
  (void)write_line(STDERR_FILENO, line);
}
