/*
 * Runs quillmote-launch. It parses the arguments and answers the usage and hand-start commands
 * without resolving any directories. For the other commands it resolves the base directories, then
 * runs either the start flow or the stop flow. A LaunchError becomes one prefixed line on standard
 * error plus its exit status. launcher_main supplies the real streams, environment and paths to
 * run_launcher, which takes them all as parameters.
 */
#include "launch/launcher_main.h"

#include <unistd.h>

#include <string_view>

#include "base/safe_streams.h"
#include "launch/launch_command_line.h"
#include "launch/launch_error.h"
#include "launch/start_flow.h"
#include "launch/stop_flow.h"

extern char** environ;

namespace {

constexpr std::string_view ERROR_PREFIX = "quillmote-launch: ";

// The usage text is written whole; write_line adds its last newline.
void write_usage(LineWriter& writer) { (void)writer.write_line(LAUNCH_USAGE.substr(0, LAUNCH_USAGE.size() - 1)); }

int report_failure(const LaunchError& error, LineWriter& err) {
  (void)err.write_line(std::string(ERROR_PREFIX) + error.text());
  return error.exit_status();
}

}  // namespace

std::expected<BaseDirs, int> resolve_dirs_or_report(const EnvSource& source, LineWriter& err) {
  auto dirs = source();
  if (!dirs) {
    (void)err.write_line(std::string(ERROR_PREFIX) + "error: " + dirs.error().text());
    return std::unexpected(1);
  }
  return std::move(*dirs);
}

int run_launcher(const std::vector<std::string>& args, const EnvSnapshot& env, const LaunchPaths& paths,
                 const EnvSource& source, LineWriter& out, LineWriter& err) {
  // Usage that was asked for goes to standard output with status 0; a mistake goes to standard
  // error with status 2.
  const LaunchCommand command = parse_launch_command_line(args);
  if (const auto* usage = std::get_if<ShowUsage>(&command)) {
    write_usage(usage->asked ? out : err);
    return usage->asked ? 0 : 2;
  }
  if (const auto* hand = std::get_if<HandStart>(&command)) {
    (void)err.write_line(hand_start_line(hand->name));
    return 2;
  }
  // The directories are resolved only for the two flows; failing to resolve them ends the program
  // with status 1.
  const auto dirs = resolve_dirs_or_report(source, err);
  if (!dirs) return dirs.error();
  const auto* start = std::get_if<StartLaunch>(&command);
  // Past the two checks above, the command is either StartLaunch or StopLaunch, so a null start
  // means stop.
  const auto done =
      start ? start_libreoffice(paths, *dirs, start->bridge_file, env, out) : stop_libreoffice(paths, *dirs, out);
  if (!done) return report_failure(done.error(), err);
  return 0;
}

int launcher_main(int argc, char** argv) {
  make_standard_streams_safe();
  const EnvSnapshot env = take_env_snapshot(environ);
  // When argc is 0, args is empty instead of the range starting past argv.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  FdLineWriter out(STDOUT_FILENO);
  FdLineWriter err(STDERR_FILENO);
  return run_launcher(args, env, LaunchPaths{}, resolve_base_dirs, out, err);
}
