/*
 * Checks stop_libreoffice, which reads the record of an earlier launch from the runtime directory,
 * signals the recorded bridge only when that id is running the recorded script, deletes the record
 * and reports each step as a line. The fixture gives each test a private run directory, a fake
 * process table for lookups and a writer that keeps the lines it receives. Each test writes a
 * record, runs the stop, then checks the lines, the returned error and whether the record file is
 * still there.
 */
#include "launch/stop_flow.h"

#include <gtest/gtest.h>

#include "config/private_files.h"
#include "launch/process_scan.h"
#include "launch/spawn_command.h"
#include "launch_fixture.h"

namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string>;

class StopFlow : public ::testing::Test {
 protected:
  TempDir dir;
  FakeProc proc;
  BaseDirs dirs{dir / "config", dir / "state", dir / "run"};
  std::string record_path = dir / "run/launch/libreoffice.pids";
  // Both program paths name files that do not exist; process lookups read the fake table's root
  // until a test points proc_root at /proc.
  LaunchPaths paths{"/nonexistent/soffice", "/nonexistent/python3", proc.root()};
  RecordingWriter out;

  // Both directories are created private to the current user so that write_record has a place for
  // the record.
  void SetUp() override {
    ASSERT_TRUE(ensure_private_dir(dir / "run", ::geteuid()));
    ASSERT_TRUE(ensure_private_dir(dir / "run/launch", ::geteuid()));
  }
  void write_record(const std::string& text) { ASSERT_TRUE(replace_private_file(record_path, text)); }
  bool record_exists() const { return std::filesystem::exists(record_path); }
};

TEST_F(StopFlow, NothingRecorded) {
  ASSERT_TRUE(stop_libreoffice(paths, dirs, out));
  EXPECT_EQ(out.lines, Lines{"nothing to stop: no launch is recorded"});
}

TEST_F(StopFlow, RecordsWithoutARunningBridge) {
  const std::tuple<std::string, Lines> cases[] = {
      {"soffice 4242\n",
       {"no bridge is recorded: nothing was signalled",
        "LibreOffice (process 4242) was left running: close it yourself when you are done"}},
      {"",
       {"no bridge is recorded: nothing was signalled",
        "LibreOffice was left running: close it yourself when you are done"}},
      // Another program has the recorded id by now.
      {"soffice 1\nbridge 50 /q/uno_bridge.py\n",
       {"the bridge (process 50) is no longer running: nothing was signalled",
        "LibreOffice (process 1) was left running: close it yourself when you are done"}},
      {"bridge 0 /q/uno_bridge.py\n",
       {"the bridge (process 0) is no longer running: nothing was signalled",
        "LibreOffice was left running: close it yourself when you are done"}},
      {"bridge 51 /q/uno_bridge.py\n",
       {"the bridge (process 51) is no longer running: nothing was signalled",
        "LibreOffice was left running: close it yourself when you are done"}},
  };
  // Process 50 runs another script, so the record naming id 50 with /q/uno_bridge.py is reported
  // as no longer running rather than signalled; ids 0 and 51 are not in the table at all.
  proc.add(50, "/usr/bin/python3\0/q/other.py\0"s);
  for (const auto& [record, lines] : cases) {
    write_record(record);
    out.lines.clear();
    ASSERT_TRUE(stop_libreoffice(paths, dirs, out)) << record;
    EXPECT_EQ(out.lines, lines);
    EXPECT_FALSE(record_exists());
  }
}

TEST_F(StopFlow, IdsThatCannotBeSignalledSafely) {
  // Found running, but as a signed id it would reach process groups.
  proc.add(4294967295u, "/usr/bin/python3\0/q/uno_bridge.py\0"s);
  // Both ids are in the table with the right script. As a signed pid_t, 4294967295 becomes -1, and
  // kill takes -1 and 0 as process groups rather than one process, so the record is refused as
  // malformed.
  proc.add(0, "/usr/bin/python3\0/q/uno_bridge.py\0"s);
  for (const std::string record : {"bridge 4294967295 /q/uno_bridge.py\n", "bridge 0 /q/uno_bridge.py\n"}) {
    write_record(record);
    out.lines.clear();
    auto refused = stop_libreoffice(paths, dirs, out);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is<LaunchError::RecordMalformed>());
    // 33 is the length of the fixed text before the path, so only the opening of the message is
    // compared.
    EXPECT_EQ(refused.error().text().substr(0, 33 + record_path.size()),
              "the record of an earlier launch (" + record_path);
    EXPECT_TRUE(out.lines.empty());
    EXPECT_EQ(read_file(record_path), record);
  }
}

TEST_F(StopFlow, SignalsTheRunningBridgeOnlyAndRemovesTheRecord) {
  const std::string bridge_file = dir.write("bridge script.sh", "while :; do /bin/sleep 1; done\n", 0644);
  auto bridge = spawn_command(CommandSpec{"/bin/sh", {bridge_file}, "/", {}});
  ASSERT_TRUE(bridge);
  const auto pid = static_cast<pid_t>(*bridge);
  paths.proc_root = "/proc";
  // The shell may need a moment before its command line is in place.
  EXPECT_TRUE(eventually([&] { return process_has_argument("/proc", *bridge, bridge_file); }));
  write_record("soffice 99\nbridge " + std::to_string(pid) + " " + bridge_file + "\n");

  auto stopped = stop_libreoffice(paths, dirs, out);
  ASSERT_TRUE(stopped) << stopped.error().text();
  EXPECT_EQ(out.lines, (Lines{"bridge stopped (process " + std::to_string(pid) + ")",
                              "LibreOffice (process 99) was left running: close it yourself when you are done"}));
  EXPECT_FALSE(record_exists());
  int status = 0;
  // Reaping the child shows it ended from SIGTERM sent by the stop, not by exiting on its own.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  ::kill(-pid, SIGKILL);  // the sleep of the loop, if any
}

TEST_F(StopFlow, ReportFailuresKeepOrRemoveTheRecordByStep) {
  write_record("soffice 7\n");
  // This writer fails before the record is touched, so the record survives; the error carries the
  // OS error text and maps to exit status 1.
  RecordingWriter closed(0);
  auto first = stop_libreoffice(paths, dirs, closed);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text(), "cannot write the report: Bad file descriptor (os error 9)");
  EXPECT_EQ(first.error().exit_status(), 1);
  EXPECT_TRUE(record_exists());

  RecordingWriter last_fails(1);
  // Here the failure comes after the record was deleted, so the record is gone even though the
  // stop returns a Report error.
  auto last = stop_libreoffice(paths, dirs, last_fails);
  ASSERT_FALSE(last);
  EXPECT_TRUE(last.error().is<LaunchError::Report>());
  EXPECT_FALSE(record_exists());

  RecordingWriter nothing(0);
  // With no record left, even the single 'nothing to stop' line cannot be written, and that
  // failure is still a Report error.
  EXPECT_TRUE(stop_libreoffice(paths, dirs, nothing).error().is<LaunchError::Report>());
}

TEST_F(StopFlow, RecordErrorsAndMissingRuntimeDirectory) {
  // A soffice entry without an id makes the whole record malformed, and the file is kept.
  write_record("soffice 7\nsoffice\n");
  auto malformed = stop_libreoffice(paths, dirs, out);
  ASSERT_FALSE(malformed);
  EXPECT_TRUE(malformed.error().is<LaunchError::RecordMalformed>());
  EXPECT_TRUE(record_exists());

  ::chmod(record_path.c_str(), 0640);
  // A record readable by its group is refused before any line is written; the message names the
  // mode found and the one required.
  auto loose = stop_libreoffice(paths, dirs, out);
  ASSERT_FALSE(loose);
  EXPECT_EQ(loose.error().text(), record_path + " has mode 0640; expected 0600 (chmod 600)");
  EXPECT_TRUE(out.lines.empty());

  // Without a runtime directory the flow refuses outright.
  dirs.runtime_dir.reset();
  EXPECT_EQ(stop_libreoffice(paths, dirs, out).error().text(),
            "XDG_RUNTIME_DIR is not set; refusing to write volatile files elsewhere");
}

}  // namespace
