// Entry of quillmote-mcp.
#include <unistd.h>

#include "base/line_writer.h"
#include "base/retry_io.h"
#include "base/safe_streams.h"
#include "cli/command_errors.h"
#include "cli/command_line.h"
#include "cli/init_command.h"
#include "cli/serve_command.h"
#include "config/base_dirs.h"

int main(int argc, char** argv) {
  make_standard_streams_safe();
  FdLineWriter out(STDOUT_FILENO);
  FdLineWriter err(STDERR_FILENO);

  auto parsed = parse_command_line(std::vector<std::string>(argv, argv + argc));
  if (const auto* output = std::get_if<CliOutput>(&parsed)) {
    // Help and version go to standard output with status 0, and usage errors go to standard error
    // with status 2. Both return before any directory lookup, so they work even without HOME.
    const int fd = output->is_usage_error ? STDERR_FILENO : STDOUT_FILENO;
    (void)write_all(fd, output->text);
    return output->is_usage_error ? 2 : 0;
  }

  // Only commands resolve the directories, and a failure there ends either command with status 1.
  auto dirs = resolve_base_dirs();
  if (!dirs) {
    write_error_line(err, dirs.error().text());
    return 1;
  }
  const auto& command = std::get<CliCommand>(parsed);
  // Every command but init serves.
  if (const auto* init = std::get_if<InitCommand>(&command)) return run_init(*dirs, init->rotate, out, err);
  return run_serve(*dirs, err);
}
