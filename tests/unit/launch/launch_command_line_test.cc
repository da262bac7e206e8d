/*
 * Covers the launcher's command line. parse_launch_command_line maps argument lists to ShowUsage,
 * HandStart, StopLaunch or StartLaunch, and run_launcher acts on the result. run_launcher looks up
 * base directories through the EnvSource only for flows that need them, and writes its output to
 * two RecordingWriter line lists.
 */
#include "launch/launch_command_line.h"

#include <gtest/gtest.h>

#include "launch/launcher_main.h"
#include "launch_fixture.h"

namespace {

using Args = std::vector<std::string>;

// -h or --help as the first word shows usage as a success whatever follows. After libreoffice,
// --help must stand alone. Hand-start names must match exactly in lowercase and ignore later
// words, while the libreoffice forms reject any extra word. With a separate value, --bridge-file
// accepts an empty value, but the = form does not.
TEST(LaunchCommandLine, Table) {
  const std::pair<Args, LaunchCommand> cases[] = {
      {{}, ShowUsage{false}},
      {{"\xff"}, ShowUsage{false}},
      {{"-h", "anything", "\xff"}, ShowUsage{true}},
      {{"--help"}, ShowUsage{true}},
      {{"krita", "--stop"}, HandStart{"krita"}},
      {{"inkscape"}, HandStart{"inkscape"}},
      {{"gimp"}, HandStart{"gimp"}},
      {{"blender", "x"}, HandStart{"blender"}},
      {{"libreoffice-calc"}, ShowUsage{false}},
      {{"Krita"}, ShowUsage{false}},
      {{"libreoffice"}, ShowUsage{false}},
      {{"libreoffice", "--help"}, ShowUsage{true}},
      {{"libreoffice", "--help", "x"}, ShowUsage{false}},
      {{"libreoffice", "--stop"}, StopLaunch{}},
      {{"libreoffice", "--stop", "x"}, ShowUsage{false}},
      {{"libreoffice", "--bridge-file"}, ShowUsage{false}},
      {{"libreoffice", "--bridge-file", ""}, StartLaunch{""}},
      {{"libreoffice", "--bridge-file", "/a b/\xff.py"}, StartLaunch{"/a b/\xff.py"}},
      {{"libreoffice", "--bridge-file", "/b.py", "x"}, ShowUsage{false}},
      {{"libreoffice", "--bridge-file=/b.py"}, StartLaunch{"/b.py"}},
      {{"libreoffice", "--bridge-file=rel\xfe"}, StartLaunch{"rel\xfe"}},
      {{"libreoffice", "--bridge-file="}, ShowUsage{false}},
      {{"libreoffice", "--bridge-file=/b.py", "--stop"}, ShowUsage{false}},
      {{"libreoffice", "\xff"}, ShowUsage{false}},
      {{"serve"}, ShowUsage{false}},
  };
  for (const auto& [args, expected] : cases) {
    EXPECT_EQ(parse_launch_command_line(args), expected) << (args.empty() ? "" : args.back());
  }
}

TEST(LaunchCommandLine, BridgeFileOption) {
  // The = form takes everything after the option's own '=', so "==" yields "=". An empty value or
  // a longer option name is no match.
  EXPECT_EQ(parse_bridge_file_option("--bridge-file=/x"), "/x");
  EXPECT_EQ(parse_bridge_file_option("--bridge-file=="), "=");
  EXPECT_EQ(parse_bridge_file_option("--bridge-file="), std::nullopt);
  EXPECT_EQ(parse_bridge_file_option("--bridge-file"), std::nullopt);
  EXPECT_EQ(parse_bridge_file_option("--bridge-filex/x"), std::nullopt);
}

// The command line never reaches the base directories unless a flow runs.
struct Launcher {
  RecordingWriter out;
  RecordingWriter err;
  int calls = 0;
  // Counts each lookup and always fails, so any flow that reaches the base directories exits with
  // this error.
  EnvSource failing_source() {
    return [this]() -> std::expected<BaseDirs, ConfigError> {
      ++calls;
      return std::unexpected(ConfigError::Environment{"cannot determine the home directory"});
    };
  }
  int run(const Args& args) { return run_launcher(args, {}, LaunchPaths{}, failing_source(), out, err); }
};

TEST(RunLauncher, UsageAndHandStartWithoutBaseDirs) {
  // The usage constant minus its last character is what the writer records as a single line.
  const std::string usage(LAUNCH_USAGE.substr(0, LAUNCH_USAGE.size() - 1));
  {
    Launcher launcher;
    EXPECT_EQ(launcher.run({"-h", "x"}), 0);
    EXPECT_EQ(launcher.out.lines, std::vector<std::string>{usage});
    EXPECT_TRUE(launcher.err.lines.empty());
  }
  {
    Launcher launcher;
    // Invalid usage exits with 2 and writes the usage to stderr only.
    EXPECT_EQ(launcher.run({"libreoffice", "--bridge-file="}), 2);
    EXPECT_EQ(launcher.err.lines, std::vector<std::string>{usage});
    EXPECT_TRUE(launcher.out.lines.empty());
  }
  {
    Launcher launcher;
    // A hand-start module also exits with 2, pointing to its documentation without ever asking for
    // base directories.
    EXPECT_EQ(launcher.run({"blender"}), 2);
    EXPECT_EQ(
        launcher.err.lines,
        std::vector<std::string>{"quillmote-launch: blender: start the bridge by hand, see docs/modules/blender.md"});
    EXPECT_EQ(launcher.calls, 0);
  }
}

TEST(RunLauncher, BaseDirsFailureIsReportedOnceWithExitOne) {
  // Both stop and start look up the base directories exactly once. They report the failure with
  // the program name and "error:" before it, and exit with 1.
  for (const Args& args : {Args{"libreoffice", "--stop"}, Args{"libreoffice", "--bridge-file", "/b.py"}}) {
    Launcher launcher;
    EXPECT_EQ(launcher.run(args), 1);
    EXPECT_EQ(launcher.calls, 1);
    EXPECT_EQ(launcher.err.lines,
              std::vector<std::string>{"quillmote-launch: error: cannot determine the home directory"});
  }
}

TEST(RunLauncher, FlowErrorsAreWrittenWithTheProgramName) {
  RecordingWriter out;
  RecordingWriter err;
  // The base directories resolve but the last field is nullopt, so the stop flow fails with the
  // runtime-directory message and exits with 1.
  const EnvSource no_runtime = [] { return std::expected<BaseDirs, ConfigError>(BaseDirs{"/c", "/s", std::nullopt}); };
  EXPECT_EQ(run_launcher({"libreoffice", "--stop"}, {}, LaunchPaths{}, no_runtime, out, err), 1);
  EXPECT_EQ(err.lines, std::vector<std::string>{"quillmote-launch: XDG_RUNTIME_DIR is not set; refusing to write "
                                                "volatile files elsewhere"});
  EXPECT_TRUE(out.lines.empty());
}

}  // namespace
