/*
 * Joins each line and its newline into one buffer for a single write_all; report_line adds the
 * program name first.
 */
#include "base/line_writer.h"

#include <unistd.h>

#include <string>

#include "base/retry_io.h"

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
