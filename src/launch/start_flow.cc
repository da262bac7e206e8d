/*
 * Carries out the start. It loads the configuration, derives one plan from the enabled LibreOffice
 * targets and checks the bridge file. It then prepares the private record directory and refuses if
 * an earlier bridge or any LibreOffice of the user is running. Only then does it spawn LibreOffice
 * and the bridge, record both pids and print four report lines. Each step returns on its first
 * error, so nothing is spawned until every check has passed, and a failed bridge spawn still
 * records LibreOffice.
 */
#include "launch/start_flow.h"

#include <unistd.h>

#include "base/paths.h"
#include "config/config_file.h"
#include "config/private_files.h"
#include "launch/bridge_file_check.h"
#include "launch/child_commands.h"
#include "launch/launch_record.h"
#include "launch/process_scan.h"
#include "launch/spawn_command.h"

namespace {

constexpr std::string_view TARGET_PREFIX = "libreoffice-";
constexpr std::string_view TOKEN_NAME = "token";

// One LibreOffice and one bridge serve every target, so all targets must share a single uno_port
// and a single bridge_port. The token path is fixed under the configuration directory.
std::expected<LaunchPlan, LaunchError> make_plan(const Config& config, const BaseDirs& dirs,
                                                 const std::string& bridge_file) {
  const auto targets = libreoffice_targets(config);
  if (targets.empty()) return std::unexpected(LaunchError::NoTargetEnabled{});
  const auto uno_port = common_target_port(targets, "uno_port", &AppConfig::uno_port);
  if (!uno_port) return std::unexpected(uno_port.error());
  const auto bridge_port = common_target_port(targets, "bridge_port", &AppConfig::bridge_port);
  if (!bridge_port) return std::unexpected(bridge_port.error());
  // Example: uno_port 2002 with bridge_port 2002 gives SamePort 2002.
  if (*uno_port == *bridge_port) return std::unexpected(LaunchError::SamePort{*uno_port});
  return LaunchPlan{bridge_file, join_path(dirs.config_dir, TOKEN_NAME), *uno_port, *bridge_port};
}

// The runtime directory and its "launch" directory, both private; gives the
// record path.
std::expected<std::string, LaunchError> prepare_record_dir(const BaseDirs& dirs, uid_t uid) {
  const auto runtime_dir = require_runtime_dir(dirs);
  if (!runtime_dir) return std::unexpected(runtime_dir.error());
  // The runtime directory is ensured before its launch subdirectory, which lies inside it.
  for (const auto& dir : {*runtime_dir, join_path(*runtime_dir, LAUNCH_DIR_NAME)}) {
    if (auto ready = ensure_private_dir(dir, uid); !ready) return std::unexpected(LaunchError::Files{ready.error()});
  }
  return launch_record_path(*runtime_dir);
}

// Refuses a start beside the bridge of an earlier launch or beside a
// LibreOffice of the same user, which the launcher would not own.
std::expected<void, LaunchError> refuse_running(const LaunchPaths& paths, const std::string& record_path,
                                                std::uint16_t uno_port, uid_t uid) {
  const auto record = read_launch_record(record_path);
  if (!record) return std::unexpected(record.error());
  // Without a record, or without a bridge line, there is nothing to check. A recorded bridge
  // blocks only while its pid still has the recorded path among its arguments, so a pid reused by
  // another program does not block.
  if (*record && (*record)->bridge) {
    const RecordedBridge& bridge = *(*record)->bridge;
    if (process_has_argument(paths.proc_root, bridge.pid, bridge.path)) {
      return std::unexpected(LaunchError::BridgeStillRunning{bridge.pid});
    }
  }
  // Any soffice.bin of the user blocks, whatever port it listens on; the error carries the planned
  // uno_port for the hint it prints.
  const auto running = find_running_soffice(paths.proc_root, uid);
  if (!running) return std::unexpected(running.error());
  if (!running->empty()) return std::unexpected(LaunchError::LibreOfficeRunning{uno_port, *running});
  return {};
}

std::expected<void, LaunchError> write_report(LineWriter& out, const LaunchPlan& plan, std::uint32_t soffice_pid,
                                              std::uint32_t bridge_pid) {
  const std::string lines[] = {
      "LibreOffice started (process " + std::to_string(soffice_pid) + "), listening for UNO on " +
          std::string(LOOPBACK_HOST) + ":" + std::to_string(plan.uno_port),
      "bridge started (process " + std::to_string(bridge_pid) + "), listening on " + std::string(LOOPBACK_HOST) + ":" +
          std::to_string(plan.bridge_port),
      "a script runs on the current document of its target's family, or with doc set to None when none is open",
      "stop the bridge with 'quillmote-launch libreoffice --stop'; LibreOffice is yours to close",
  };
  for (const auto& line : lines) {
    // Stops at the first failed write, so later lines are not attempted.
    if (auto written = out.write_line(line); !written) return std::unexpected(LaunchError::Report{written.error()});
  }
  return {};
}

}  // namespace

std::vector<const AppConfig*> libreoffice_targets(const Config& config) {
  std::vector<const AppConfig*> targets;
  for (const auto& app : config.apps) {
    // The pointers point into config.apps, so they are valid only while config lives.
    if (app.enabled && app.mode == AppMode::Uno && app.name.starts_with(TARGET_PREFIX)) targets.push_back(&app);
  }
  return targets;
}

std::expected<std::uint16_t, LaunchError> common_target_port(const std::vector<const AppConfig*>& targets,
                                                             const std::string& field,
                                                             std::optional<std::uint16_t> AppConfig::*port) {
  std::vector<TargetPort> items;
  items.reserve(targets.size());
  for (const AppConfig* target : targets) items.push_back(TargetPort{target->name, target->*port});
  // An empty target list has no first value.
  const auto first = items.empty() ? std::nullopt : items.front().port;
  for (const auto& item : items) {
    // Any value differing from the first, or a missing first value, fails. Example: ports 2002,
    // 2002, 2003 give TargetsDisagree listing all three, and all three unset also give
    // TargetsDisagree.
    if (!first || item.port != first) return std::unexpected(LaunchError::TargetsDisagree{field, std::move(items)});
  }
  // Reached only with an empty list, because a missing first value with items present has already
  // returned above.
  if (!first) return std::unexpected(LaunchError::NoTargetEnabled{});
  return *first;
}

std::expected<void, LaunchError> start_libreoffice(const LaunchPaths& paths, const BaseDirs& dirs,
                                                   const std::string& bridge_file, const EnvSnapshot& env,
                                                   LineWriter& out) {
  const auto config = load_config(dirs.config_dir);
  if (!config) return std::unexpected(LaunchError::Config{config.error()});
  const auto plan = make_plan(*config, dirs, bridge_file);
  if (!plan) return std::unexpected(plan.error());

  // The effective uid owns the bridge file check, the record directory and the process scan.
  const uid_t uid = ::geteuid();
  if (auto checked = check_bridge_file(plan->bridge_file, uid); !checked) {
    return std::unexpected(LaunchError::BridgeFileRefused{checked.error()});
  }
  const auto record_path = prepare_record_dir(dirs, uid);
  if (!record_path) return std::unexpected(record_path.error());
  if (auto clear = refuse_running(paths, *record_path, plan->uno_port, uid); !clear) {
    return std::unexpected(clear.error());
  }

  // LibreOffice is spawned before the bridge.
  const auto soffice_pid = spawn_command(soffice_command(paths.soffice_program, plan->uno_port, env));
  if (!soffice_pid) return std::unexpected(soffice_pid.error());
  const auto bridge_pid = spawn_command(bridge_command(paths.python_program, *plan, env));
  if (!bridge_pid) {
    // The record still names LibreOffice, so the user can find it; a failure
    // here would only hide the start error that matters.
    (void)replace_private_file(*record_path, format_launch_record(LaunchRecord{*soffice_pid, std::nullopt}));
    return std::unexpected(
        LaunchError::BridgeStartFailed{*soffice_pid, std::make_shared<const LaunchError>(bridge_pid.error())});
  }

  // The bridge path is recorded exactly as passed, because the stop flow compares it with the
  // process's arguments.
  const LaunchRecord record{*soffice_pid, RecordedBridge{*bridge_pid, plan->bridge_file}};
  // If this write fails, Files is returned while both children keep running.
  if (auto written = replace_private_file(*record_path, format_launch_record(record)); !written) {
    return std::unexpected(LaunchError::Files{written.error()});
  }
  // A failed report write, after everything has started, gives LaunchError::Report with status 1.
  return write_report(out, *plan, *soffice_pid, *bridge_pid);
}
