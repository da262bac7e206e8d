#include "server/report_line.h"

#include <unistd.h>

#include <string>

#include "config/private_files.h"

void report_line(std::string_view text) {
  std::string line = "quillmote-mcp: ";
  line.append(text);
  line.push_back('\n');
  // One write per line, so lines from several threads do not interleave.
  (void)write_all(STDERR_FILENO, line);
}
