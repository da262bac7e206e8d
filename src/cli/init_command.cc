/*
 * Runs init as a fixed sequence: protect secrets, create the private configuration and state
 * directories, write the example configuration, then handle the token. Each step reports one line
 * to `out`. The first failure ends the sequence, so nothing later is touched after an error. Hub
 * errors and failed report writes become separate InitError cases, and run_init turns either into
 * an error line and status 1.
 */
#include "cli/init_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/paths.h"
#include "base/retry_io.h"
#include "base/utf8.h"
#include "cli/command_errors.h"
#include "config/config_file.h"
#include "config/example_config.h"
#include "config/private_files.h"
#include "config/token_file.h"

namespace {

class InitSteps {
 public:
  InitSteps(const BaseDirs& dirs, bool rotate, LineWriter& out) : dirs_(dirs), rotate_(rotate), out_(out) {}

  std::expected<void, InitError> run() {
    if (auto protected_ = protect_secrets(); !protected_) return std::unexpected(InitError::Hub{protected_.error()});
    // Both directories are created before either is reported, so a failure on the state directory
    // leaves no "ready" lines printed.
    for (const auto* dir : {&dirs_.config_dir, &dirs_.state_dir}) {
      if (auto ready = ensure_private_dir(*dir, ::geteuid()); !ready) {
        return std::unexpected(InitError::Hub{ready.error()});
      }
    }
    for (const auto* dir : {&dirs_.config_dir, &dirs_.state_dir}) {
      if (auto reported = report("directory ready: ", *dir); !reported) return reported;
    }
    if (auto config = write_example_config(); !config) return config;
    return prepare_token();
  }

 private:
  std::expected<void, InitError> report(std::string_view what, const std::string& path) {
    if (auto written = out_.write_line(std::string(what) + display_path(path)); !written) {
      return std::unexpected(InitError::Report{written.error()});
    }
    return {};
  }

  std::expected<void, InitError> write_example_config() {
    const std::string path = join_path(dirs_.config_dir, CONFIG_FILE_NAME);
    // CreateNew refuses an existing file. That AlreadyExists case is reported as a normal outcome,
    // so a rerun never overwrites an edited configuration.
    auto file = open_private_file(path, OpenMode::CreateNew, ::geteuid());
    if (!file) {
      if (file.error().is<HubError::AlreadyExists>()) return report("configuration exists, unchanged: ", path);
      return std::unexpected(InitError::Hub{file.error()});
    }
    if (auto written = write_all(file->get(), example_config()); !written) {
      return std::unexpected(InitError::Hub{config_write_error(dirs_.config_dir, written.error())});
    }
    return report("configuration created: ", path);
  }

  std::expected<void, InitError> prepare_token() {
    const std::string path = join_path(dirs_.config_dir, TOKEN_FILE_NAME);
    struct stat status {};
    // Any lstat failure, not only a missing file, counts as absent and leads to writing a new
    // token. lstat does not follow a symbolic link, so a link at the path counts as present.
    const bool present = ::lstat(path.c_str(), &status) == 0;
    if (!present) {
      if (auto written = write_token(path, false); !written) return std::unexpected(InitError::Hub{written.error()});
      return report("token created: ", path);
    }
    // With rotate, an existing token is replaced (second argument true) and a reminder line
    // follows the report.
    if (rotate_) {
      if (auto written = write_token(path, true); !written) return std::unexpected(InitError::Hub{written.error()});
      if (auto reported = report("token rotated: ", path); !reported) return reported;
      if (auto written = out_.write_line("restart every bridge: they still hold the previous token"); !written) {
        return std::unexpected(InitError::Report{written.error()});
      }
      return {};
    }
    // Without rotate, the existing token is read back, so a token that read_token refuses fails
    // init instead of being reported as unchanged.
    if (auto token = read_token(path, ::geteuid()); !token) return std::unexpected(InitError::Hub{token.error()});
    return report("token exists, unchanged: ", path);
  }

  const BaseDirs& dirs_;
  bool rotate_;
  LineWriter& out_;
};

}  // namespace

int run_init(const BaseDirs& dirs, bool rotate, LineWriter& out, LineWriter& err) {
  // The temporary InitSteps holds references to `dirs` and `out` only for this call.
  auto done = InitSteps(dirs, rotate, out).run();
  if (done) return 0;
  write_error_line(err, done.error().text());
  return 1;
}
