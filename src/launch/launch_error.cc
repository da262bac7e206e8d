/*
 * Turns each LaunchError case into the text the launcher prints after its prefix, and maps the
 * cases to exit statuses. text() uses std::visit with one LaunchErrorText overload per case, so a
 * case added to the variant without an overload does not compile. Wrapped configuration, file and
 * system errors supply their own text. A failed bridge start nests another LaunchError and prints
 * that error's text first.
 */
#include "launch/launch_error.h"

#include <fmt/format.h>

#include "base/line_writer.h"
#include "base/utf8.h"

namespace {

// Example: a writer target with uno_port 2002 gives "apps.libreoffice-writer.uno_port = 2002", and
// one without the key gives "apps.libreoffice-writer.uno_port is not set".
std::string target_item_text(const std::string& field, const TargetPort& item) {
  if (item.port) return fmt::format("apps.{}.{} = {}", item.name, field, *item.port);
  return fmt::format("apps.{}.{} is not set", item.name, field);
}

struct LaunchErrorText {
  std::string operator()(const LaunchError::NoTargetEnabled&) const {
    return "no LibreOffice target is enabled: set enabled = true under [apps.libreoffice-writer], "
           "[apps.libreoffice-calc] or [apps.libreoffice-impress] in the configuration";
  }
  // Every enabled target is listed in the order of e.items and joined by "; ", so the user can see
  // which ones differ.
  std::string operator()(const LaunchError::TargetsDisagree& e) const {
    std::vector<std::string> items;
    items.reserve(e.items.size());
    for (const auto& item : e.items) items.push_back(target_item_text(e.field, item));
    return fmt::format(
        "the enabled LibreOffice targets disagree on {}: {}; one LibreOffice and one bridge serve all of them, "
        "so give them the same value",
        e.field, fmt::join(items, "; "));
  }
  std::string operator()(const LaunchError::SamePort& e) const {
    return fmt::format(
        "uno_port and bridge_port are both {}: LibreOffice and the bridge cannot listen on the same port", e.port);
  }
  std::string operator()(const LaunchError::BridgeFileRefused& e) const {
    return fmt::format(
        "the bridge file is refused: {}; pass the absolute path of uno_bridge.py with --bridge-file: "
        "bridges/generated/uno_bridge.py in a clone, /usr/share/quillmote-mcp/bridges/uno_bridge.py from the package",
        e.error.text());
  }
  // The ids are joined by ", " in the order given, and the offered accept option is built from
  // LOOPBACK_HOST and the configured uno_port.
  std::string operator()(const LaunchError::LibreOfficeRunning& e) const {
    // The accept option is quoted as a user would type it in a shell.
    return fmt::format(
        "LibreOffice is already running (process {}). The launcher does not attach to an instance that may hold "
        "unsaved work and never closes one it did not start. Close LibreOffice and run the launcher again, or start "
        "it yourself with the option --accept=\"socket,host={},port={};urp;\" (see docs/modules/libreoffice.md) and "
        "start the bridge by hand.",
        fmt::join(e.pids, ", "), LOOPBACK_HOST, e.uno_port);
  }
  std::string operator()(const LaunchError::BridgeStillRunning& e) const {
    return fmt::format(
        "the bridge of an earlier launch is still running (process {}); run 'quillmote-launch libreoffice --stop' "
        "first",
        e.pid);
  }
  std::string operator()(const LaunchError::Config& e) const { return e.error.text(); }
  std::string operator()(const LaunchError::Files& e) const { return e.error.text(); }
  // The flows return this case before any kill, so the text can say nothing was signalled.
  std::string operator()(const LaunchError::RecordMalformed& e) const {
    return fmt::format(
        "the record of an earlier launch ({}) is not in the expected form; nothing was signalled. Check the processes "
        "yourself, then delete the file",
        display_path(e.path));
  }
  std::string operator()(const LaunchError::ListProcesses& e) const {
    return "cannot list the processes of the system: " + system_error_text(e.error);
  }
  std::string operator()(const LaunchError::Start& e) const {
    return fmt::format("cannot start {}: {}", display_path(e.program), system_error_text(e.error));
  }
  // A null cause falls back to a generic sentence. Otherwise the nested error's own text leads,
  // followed by the pid of the LibreOffice that start_libreoffice leaves running.
  std::string operator()(const LaunchError::BridgeStartFailed& e) const {
    const std::string cause = e.cause ? e.cause->text() : std::string("the bridge could not be started");
    return fmt::format("{}. LibreOffice was started (process {}) and is left running: close it yourself", cause,
                       e.soffice_pid);
  }
  std::string operator()(const LaunchError::Signal& e) const {
    return fmt::format("cannot signal process {}: {}", e.pid, system_error_text(e.error));
  }
  std::string operator()(const LaunchError::Report& e) const {
    return std::string(REPORT_WRITE_FAILED_TEXT) + system_error_text(e.error);
  }
};

}  // namespace

std::string LaunchError::text() const { return std::visit(LaunchErrorText{}, value); }

// These six cases are refusals made before anything is spawned or signalled. They give 2, like a
// bad command line in run_launcher; every other case gives 1.
int LaunchError::exit_status() const {
  const bool refusal = is<NoTargetEnabled>() || is<TargetsDisagree>() || is<SamePort>() || is<BridgeFileRefused>() ||
                       is<LibreOfficeRunning>() || is<BridgeStillRunning>();
  return refusal ? 2 : 1;
}
