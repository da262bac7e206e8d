/*
 * Checks each LaunchError variant's message and exit status against a table. Refusals that the
 * user resolves by changing the configuration, the arguments or the running processes exit with 2.
 * Failures of files, processes, signals and the report exit with 1. A Config error also exits with
 * 1 and passes its inner text through unchanged. Wrapped SystemError texts end in "(os error N)"
 * after the system message.
 */
#include "launch/launch_error.h"

#include <gtest/gtest.h>

namespace {

TEST(LaunchErrorText, EveryVariantWithItsExitStatus) {
  // Each row holds an error, its exact text and its status. TargetsDisagree lists the targets in
  // order and writes an unset port as "is not set". RecordMalformed shows that a path byte which
  // is not valid UTF-8 is replaced in the message rather than copied. BridgeStartFailed puts the
  // text of the shared inner Start error first, then names the soffice process that stays running.
  const std::tuple<LaunchError, std::string, int> cases[] = {
      {LaunchError::NoTargetEnabled{},
       "no LibreOffice target is enabled: set enabled = true under [apps.libreoffice-writer], [apps.libreoffice-calc] "
       "or [apps.libreoffice-impress] in the configuration",
       2},
      {LaunchError::TargetsDisagree{"uno_port", {{"libreoffice-writer", 2002}, {"libreoffice-calc", std::nullopt}}},
       "the enabled LibreOffice targets disagree on uno_port: apps.libreoffice-writer.uno_port = 2002; "
       "apps.libreoffice-calc.uno_port is not set; one LibreOffice and one bridge serve all of them, so give them the "
       "same value",
       2},
      {LaunchError::SamePort{9304},
       "uno_port and bridge_port are both 9304: LibreOffice and the bridge cannot listen on the same port", 2},
      {LaunchError::BridgeFileRefused{HubError::InvalidPath{"uno_bridge.py"}},
       "the bridge file is refused: invalid path: uno_bridge.py; pass the absolute path of uno_bridge.py with "
       "--bridge-file: bridges/generated/uno_bridge.py in a clone, /usr/share/quillmote-mcp/bridges/uno_bridge.py "
       "from the package",
       2},
      {LaunchError::LibreOfficeRunning{2002, {17, 4242}},
       "LibreOffice is already running (process 17, 4242). The launcher does not attach to an instance that may hold "
       "unsaved work and never closes one it did not start. Close LibreOffice and run the launcher again, or start it "
       "yourself with the option --accept=\"socket,host=127.0.0.1,port=2002;urp;\" (see docs/modules/libreoffice.md) "
       "and start the bridge by hand.",
       2},
      {LaunchError::BridgeStillRunning{77},
       "the bridge of an earlier launch is still running (process 77); run 'quillmote-launch libreoffice --stop' first",
       2},
      {LaunchError::Config{ConfigError::Environment{"XDG_RUNTIME_DIR is not set; refusing to write volatile files "
                                                    "elsewhere"}},
       "XDG_RUNTIME_DIR is not set; refusing to write volatile files elsewhere", 1},
      {LaunchError::Files{HubError::TooLarge{4096, "/r/launch/libreoffice.pids"}},
       "/r/launch/libreoffice.pids is larger than 4096 bytes", 1},
      {LaunchError::RecordMalformed{"/r/l\xff.pids"},
       "the record of an earlier launch (/r/l\xEF\xBF\xBD.pids) is not in the expected form; nothing was signalled. "
       "Check the processes yourself, then delete the file",
       1},
      {LaunchError::ListProcesses{SystemError{ENOENT}},
       "cannot list the processes of the system: No such file or directory (os error 2)", 1},
      {LaunchError::Start{"/usr/bin/soffice", SystemError{EACCES}},
       "cannot start /usr/bin/soffice: Permission denied (os error 13)", 1},
      {LaunchError::BridgeStartFailed{
           5, std::make_shared<const LaunchError>(LaunchError::Start{"/usr/bin/python3", SystemError{ENOENT}})},
       "cannot start /usr/bin/python3: No such file or directory (os error 2). LibreOffice was started (process 5) "
       "and is left running: close it yourself",
       1},
      {LaunchError::Signal{9, SystemError{EPERM}}, "cannot signal process 9: Operation not permitted (os error 1)", 1},
      {LaunchError::Report{SystemError{EPIPE}}, "cannot write the report: Broken pipe (os error 32)", 1},
  };
  for (const auto& [error, text, status] : cases) {
    EXPECT_EQ(error.text(), text);
    // Streaming the expected text names the failing row; a status mismatch alone would not say
    // which variant it came from.
    EXPECT_EQ(error.exit_status(), status) << text;
  }
}

}  // namespace
