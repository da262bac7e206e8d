#include "cli/serve_command.h"

#include <unistd.h>

#include <chrono>
#include <optional>

#include "base/live_child_groups.h"
#include "base/paths.h"
#include "cli/app_factories.h"
#include "cli/command_errors.h"
#include "config/config_file.h"
#include "config/private_files.h"
#include "config/token_file.h"
#include "mcp/mcp_session.h"
#include "runtime/runtime.h"
#include "runtime/signal_race.h"
#include "runtime/signal_watch.h"
#include "runtime/spin_tuning.h"
#include "server/audit_journal.h"
#include "server/captures.h"
#include "server/hub_server.h"
#include "server/work_dir.h"

namespace {

constexpr std::chrono::milliseconds STOP_GRACE{1000};
// How long the stop waits for the killed children to be reaped and their
// groups to be gone; SIGKILL makes that a matter of milliseconds.
constexpr std::chrono::milliseconds CHILD_END_LIMIT{1000};

// How serving ended: a stop signal, or the session's own end.
using ServeEnd = std::expected<std::optional<StopSignal>, RunError>;

std::expected<HubState, RunError> build_state(const BaseDirs& dirs) {
  auto config = load_config(dirs.config_dir);
  if (!config) return std::unexpected(RunError::Config{config.error()});
  if (auto protected_ = protect_secrets(); !protected_) return std::unexpected(RunError::Hub{protected_.error()});
  auto token = read_token(join_path(dirs.config_dir, TOKEN_FILE_NAME), ::geteuid());
  if (!token) return std::unexpected(RunError::Hub{token.error()});

  AuditJournal audit{
      join_path(dirs.state_dir, AUDIT_FILE_NAME), *token, now_fn, config->limits, AUDIT_MAX_BYTES, AUDIT_KEEP,
      config->security.audit_script_text};
  if (auto probed = probe_append_file(audit.path); !probed) {
    return std::unexpected(RunError::Audit{AuditError{probed.error()}});
  }

  if (!dirs.runtime_dir) {
    return std::unexpected(RunError::Config{ConfigError::Environment{std::string(NO_RUNTIME_DIR_TEXT)}});
  }
  const std::string& runtime_dir = *dirs.runtime_dir;
  for (const auto& dir :
       {runtime_dir, join_path(runtime_dir, WORK_DIR_NAME), join_path(runtime_dir, CAPTURES_DIR_NAME)}) {
    if (auto ready = ensure_private_dir(dir, ::geteuid()); !ready) return std::unexpected(RunError::Hub{ready.error()});
  }

  AppRegistry apps = build_app_registry(*config, *token, {}, APP_FACTORIES);
  auto clock = std::make_shared<const Clock>(now_fn);
  return HubState{std::move(*config), std::move(apps),         std::move(audit), std::move(*token),
                  runtime_dir,        absolute_home_or_none(), std::move(clock)};
}

// Races SIGTERM, SIGINT and SIGHUP against the MCP session; a signal wins over a
// session that ended at the same moment.
asio::awaitable<ServeEnd> serve_until_signal(Runtime& runtime, HubServer server, HubLimits limits) {
  auto watch = SignalWatch::start(runtime.io().get_executor());
  if (!watch) co_return std::unexpected(RunError::Runtime{watch.error()});
  auto session = run_mcp_session(runtime.pool(), std::move(server.tools), limits, standard_streams());
  auto outcome = co_await race_with_signals(**watch, std::move(session));
  if (const auto* signal = std::get_if<StopSignal>(&outcome)) co_return *signal;
  auto& ended = std::get<1>(outcome);
  if (!ended) co_return std::unexpected(RunError::Session{ended.error().text()});
  co_return std::nullopt;
}

int report_end(const ServeEnd& end, LineWriter& err) {
  if (!end) {
    write_error_line(err, end.error().text());
    return 1;
  }
  if (*end) (void)err.write_line("quillmote-mcp: stopped on " + std::string(stop_signal_name(**end)));
  return 0;
}

}  // namespace

int run_serve(const BaseDirs& dirs, LineWriter& err) {
  auto state = build_state(dirs);
  if (!state) {
    write_error_line(err, state.error().text());
    return 1;
  }
  purge_captures(*state);
  const SpinTuning tuning = spin_tuning(usable_processors());
  auto runtime = Runtime::create(tuning.pool, tuning.loop_spin);
  if (!runtime) {
    write_error_line(err, RunError(RunError::Runtime{runtime.error()}).text());
    return 1;
  }
  const HubLimits limits = state->config.limits;
  HubServer server = new_server_handle(std::move(*state), (*runtime)->pool());
  const SharedHubState shared = server.state;

  auto ended = (*runtime)->run_until_complete(serve_until_signal(**runtime, std::move(server), limits));
  const ServeEnd end =
      ended ? std::move(*ended) : ServeEnd(std::unexpected(RunError::Session{"the session task failed"}));

  // The children of calls still running die first: nothing of a run may
  // outlive the server, and their workers then end within the grace.
  live_child_groups().end_all(CHILD_END_LIMIT);
  purge_captures(*shared);
  for (const auto& entry : shared->apps) entry.module->disconnect();
  const bool drained = (*runtime)->shutdown(STOP_GRACE);
  const int status = report_end(end, err);
  if (!drained) {
    // A pool thread still runs (a read of standard input blocks for ever):
    // end now, before destructors free what it may still use.
    ::_exit(status);
  }
  return status;
}
