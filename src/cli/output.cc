/*
 * Writes a line by appending a newline and passing the whole buffer to one write_all call.
 */
#include "cli/output.h"

#include <string>

#include "config/private_files.h"

std::expected<void, SystemError> OutputStream::write_line(std::string_view line) const {
  std::string whole(line);
  whole.push_back('\n');
  return write_all(fd, whole);
}

void write_error_line(OutputStream err, std::string_view text) {
  (void)err.write_line(std::string("error: ").append(text));
}
