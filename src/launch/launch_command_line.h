#pragma once
// The fixed grammar of quillmote-launch, read by hand on raw byte arguments.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

inline constexpr std::string_view LAUNCH_USAGE =
    "usage:\n"
    "  quillmote-launch libreoffice --bridge-file <absolute path of uno_bridge.py>\n"
    "  quillmote-launch libreoffice --stop\n"
    "The bridges of the other applications are started by hand: see docs/modules/<name>.md\n";

// The usage text on standard output (asked for) or standard error (a mistake).
struct ShowUsage {
  bool asked = false;
  bool operator==(const ShowUsage&) const = default;
};
// An application whose bridge is started by hand.
struct HandStart {
  std::string name;
  bool operator==(const HandStart&) const = default;
};
struct StartLaunch {
  std::string bridge_file;
  bool operator==(const StartLaunch&) const = default;
};
struct StopLaunch {
  bool operator==(const StopLaunch&) const = default;
};

using LaunchCommand = std::variant<ShowUsage, HandStart, StartLaunch, StopLaunch>;

// `args` are the arguments after the program name.
LaunchCommand parse_launch_command_line(const std::vector<std::string>& args);

// The path of "--bridge-file=<path>" when a path follows the "=".
std::optional<std::string> parse_bridge_file_option(std::string_view argument);

// "quillmote-launch: {name}: start the bridge by hand, see docs/modules/{name}.md"
std::string hand_start_line(std::string_view name);
