/*
 * Maps the launcher's arguments to one LaunchCommand: help, a hand-start notice for a default
 * application not of mode uno, a start or a stop of LibreOffice, or a refusal as ShowUsage{false}.
 * Only the first argument is checked for valid UTF-8, and it alone chooses the branch; the rest
 * matter only after "libreoffice".
 */
#include "launch/launch_command_line.h"

#include <algorithm>

#include "base/utf8.h"
#include "config/default_apps.h"

namespace {

constexpr std::string_view BRIDGE_FILE_PREFIX = "--bridge-file=";

// Every application but LibreOffice's (mode uno) has a bridge or command line
// that this program does not start: it only tells where to read how.
bool is_hand_started(std::string_view name) {
  // A name missing from DEFAULT_APPS, or listed with mode Uno, is not hand-started.
  return std::ranges::any_of(DEFAULT_APPS,
                             [&](const DefaultApp& app) { return app.name == name && app.mode != AppMode::Uno; });
}

LaunchCommand parse_libreoffice_args(const std::vector<std::string>& rest) {
  // After "libreoffice" only "--bridge-file PATH", "--bridge-file=PATH", "--stop" and "--help" are
  // accepted; any other form or count of arguments is refused with ShowUsage{false}.
  if (rest.size() == 2 && rest[0] == "--bridge-file") return StartLaunch{rest[1]};
  if (rest.size() == 1) {
    if (rest[0] == "--stop") return StopLaunch{};
    if (rest[0] == "--help") return ShowUsage{true};
    if (auto path = parse_bridge_file_option(rest[0])) return StartLaunch{std::move(*path)};
  }
  return ShowUsage{false};
}

}  // namespace

LaunchCommand parse_launch_command_line(const std::vector<std::string>& args) {
  if (args.empty() || !is_valid_utf8(args[0])) return ShowUsage{false};
  const std::string& first = args[0];
  if (first == "-h" || first == "--help") return ShowUsage{true};
  if (is_hand_started(first)) return HandStart{first};
  if (first == "libreoffice") return parse_libreoffice_args(std::vector<std::string>(args.begin() + 1, args.end()));
  return ShowUsage{false};
}

std::optional<std::string> parse_bridge_file_option(std::string_view argument) {
  // "--bridge-file=" alone is refused because its length equals the prefix's, so this form never
  // yields an empty path.
  if (argument.size() <= BRIDGE_FILE_PREFIX.size() || !argument.starts_with(BRIDGE_FILE_PREFIX)) return std::nullopt;
  return std::string(argument.substr(BRIDGE_FILE_PREFIX.size()));
}

std::string hand_start_line(std::string_view name) {
  const std::string shown(name);
  // The name "x" gives "quillmote-launch: x: start the bridge by hand, see docs/modules/x.md".
  return "quillmote-launch: " + shown + ": start the bridge by hand, see docs/modules/" + shown + ".md";
}
