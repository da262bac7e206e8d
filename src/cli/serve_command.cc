#include "cli/serve_command.h"

#include <unistd.h>

#include "cli/command_errors.h"
#include "config/config_file.h"
#include "config/private_files.h"
#include "config/token_file.h"

namespace {

std::expected<void, RunError> start(const BaseDirs& dirs) {
  auto config = load_config(dirs.config_dir);
  if (!config) return std::unexpected(RunError::Config{config.error()});
  if (auto protected_ = protect_secrets(); !protected_) return std::unexpected(RunError::Hub{protected_.error()});
  auto token = read_token(join_path(dirs.config_dir, TOKEN_FILE_NAME), ::geteuid());
  if (!token) return std::unexpected(RunError::Hub{token.error()});
  if (auto probed = probe_append_file(join_path(dirs.state_dir, "audit.jsonl")); !probed) {
    return std::unexpected(RunError::Audit{probed.error()});
  }
  if (!dirs.runtime_dir) {
    return std::unexpected(RunError::Config{
        ConfigError::Environment{"XDG_RUNTIME_DIR is not set; refusing to write volatile files elsewhere"}});
  }
  for (const auto& dir : {*dirs.runtime_dir, join_path(*dirs.runtime_dir, "work"),
                          join_path(*dirs.runtime_dir, "captures")}) {
    if (auto ready = ensure_private_dir(dir, ::geteuid()); !ready) return std::unexpected(RunError::Hub{ready.error()});
  }
  return std::unexpected(RunError::Session{"the MCP layer is not part of this build yet"});
}

}  // namespace

int run_serve(const BaseDirs& dirs, OutputStream err) {
  auto started = start(dirs);
  if (!started) {
    write_error_line(err, started.error().text());
    return 1;
  }
  return 0;
}
