/*
 * Stops what the launch record names. It reads the record and sends SIGTERM to the recorded bridge
 * only if that pid still has the recorded bridge path among its arguments. It then removes the
 * record and tells the user LibreOffice was left running; LibreOffice itself is never signalled.
 * Each outcome is one line on standard output, and a failed write becomes LaunchError::Report.
 */
#include "launch/stop_flow.h"

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <string>

#include "launch/launch_record.h"
#include "launch/process_scan.h"

namespace {

std::expected<void, LaunchError> report(LineWriter& out, const std::string& line) {
  if (auto written = out.write_line(line); !written) return std::unexpected(LaunchError::Report{written.error()});
  return {};
}

// Signals the bridge only when the recorded process still has the recorded
// bridge file among its arguments: the id may belong to another program by now.
std::expected<void, LaunchError> stop_bridge(const LaunchPaths& paths, const std::string& record_path,
                                             const RecordedBridge& bridge, LineWriter& out) {
  const std::string pid_text = std::to_string(bridge.pid);
  // A bridge that is gone is reported rather than treated as an error, and the flow goes on to
  // remove the record.
  if (!process_has_argument(paths.proc_root, bridge.pid, bridge.path)) {
    return report(out, "the bridge (process " + pid_text + ") is no longer running: nothing was signalled");
  }
  // kill() with 0 or a negative id would reach whole process groups.
  if (bridge.pid == 0 || bridge.pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) {
    // Such ids are reported as a malformed record and never reach kill.
    return std::unexpected(LaunchError::RecordMalformed{record_path});
  }
  // The flow does not wait for the bridge to exit after SIGTERM.
  if (::kill(static_cast<pid_t>(bridge.pid), SIGTERM) != 0) {
    return std::unexpected(LaunchError::Signal{bridge.pid, SystemError::last()});
  }
  return report(out, "bridge stopped (process " + pid_text + ")");
}

std::expected<void, LaunchError> remove_record(const std::string& record_path) {
  // A record that is already missing is not an error.
  if (::unlink(record_path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(LaunchError::Files{HubError::Io{"remove", SystemError::last(), record_path}});
  }
  return {};
}

}  // namespace

std::expected<void, LaunchError> stop_libreoffice(const LaunchPaths& paths, const BaseDirs& dirs, LineWriter& out) {
  const auto runtime_dir = require_runtime_dir(dirs);
  if (!runtime_dir) return std::unexpected(runtime_dir.error());
  const std::string record_path = launch_record_path(*runtime_dir);
  const auto record = read_launch_record(record_path);
  if (!record) return std::unexpected(record.error());
  // No record file is reported, not treated as an error.
  if (!*record) return report(out, "nothing to stop: no launch is recorded");

  if ((*record)->bridge) {
    if (auto stopped = stop_bridge(paths, record_path, *(*record)->bridge, out); !stopped) return stopped;
  } else if (auto written = report(out, "no bridge is recorded: nothing was signalled"); !written) {
    return written;
  }
  // The record is removed only after the bridge step succeeded, so a failed signal keeps the
  // record for another try.
  if (auto removed = remove_record(record_path); !removed) return removed;

  const auto soffice = (*record)->soffice;
  // Example: soffice 4321 gives "LibreOffice (process 4321) was left running: close it yourself
  // when you are done".
  const std::string who = soffice ? "LibreOffice (process " + std::to_string(*soffice) + ")" : "LibreOffice";
  return report(out, who + " was left running: close it yourself when you are done");
}
