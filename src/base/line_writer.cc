#include "base/line_writer.h"

#include <string>

#include "config/private_files.h"

std::expected<void, SystemError> FdLineWriter::write_line(std::string_view line) {
  // One write for the whole line, so lines of several writers never mix.
  std::string whole(line);
  whole.push_back('\n');
  return write_all(fd_, whole);
}
