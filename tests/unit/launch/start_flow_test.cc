/*
 * Runs start_libreoffice end to end with fake programs and a fake process tree, and checks the
 * order of its steps. First it checks the enabled targets and their shared ports, then the bridge
 * file, then the private runtime directories, then an earlier record and running soffice
 * processes. Only then does it start soffice, then the bridge, write the record and report.
 * Refusals before the start create no runtime directory and start nothing. The fixture reads each
 * record after a call so that TearDown ends every child that was started.
 */
#include "launch/start_flow.h"

#include <gtest/gtest.h>

#include "base/paths.h"
#include "config/private_files.h"
#include "launch/bridge_file_check.h"
#include "launch/launch_record.h"
#include "launch_fixture.h"

namespace {

using namespace std::string_literals;

// Neither target sets a port, so both get the defaults: uno_port 2002 and bridge_port 9304, as the
// messages below show.
constexpr std::string_view WRITER_AND_CALC =
    "[apps.libreoffice-writer]\nenabled = true\n"
    "[apps.libreoffice-calc]\nenabled = true\n";

// Members are initialised in declaration order. dir and proc must come before dirs, paths and
// bridge_file, which build on them.
class StartFlow : public ::testing::Test {
 protected:
  TempDir dir;
  FakeProc proc;
  BaseDirs dirs{dir / "config", dir / "state", dir / "run/quillmote-mcp"};
  std::string record_path = dir / "run/quillmote-mcp/launch/libreoffice.pids";
  std::string soffice_out = dir / "soffice";
  std::string python_out = dir / "python";
  // The proc root points at the fake tree, so soffice processes on the test machine never count as
  // running.
  LaunchPaths paths{write_fake_program(dir, "fake-soffice", soffice_out),
                    write_fake_program(dir, "fake-python", python_out), proc.root()};
  // Mode 0644 is accepted: the bridge file may be readable by all but writable only by its owner.
  std::string bridge_file = dir.write("uno_bridge.py", "print('bridge')\n", 0644);
  // DISPLAY and a QUILLMOTE_ variable make it visible which variables each child keeps or loses.
  EnvSnapshot env{{"PATH", "/usr/bin"}, {"DISPLAY", ":5"}, {"QUILLMOTE_CONFIG_DIR", "/c"}, {"LANG", "C.UTF-8"}};
  RecordingWriter out;
  std::vector<pid_t> started;

  // end_child kills each child's process group as well as the child, and reaps it, so no fake
  // program outlives its test.
  void TearDown() override {
    for (pid_t pid : started) end_child(pid);
  }

  void write_config(std::string_view text) {
    std::filesystem::create_directories(dirs.config_dir);
    ASSERT_TRUE(replace_private_file(join_path(dirs.config_dir, "config.toml"), text));
  }

  // The record is read after every call, successful or not, because a failed start can still leave
  // soffice running and recorded. Pids are pushed soffice first, then bridge, which
  // StartsBothRecordsThemAndReports relies on. A missing, empty or unreadable record pushes
  // nothing.
  std::expected<void, LaunchError> start(const std::string& bridge) {
    auto done = start_libreoffice(paths, dirs, bridge, env, out);
    // Whatever was started is ended after the test.
    if (auto record = read_launch_record(record_path); record && *record) {
      if ((*record)->soffice) started.push_back(static_cast<pid_t>(*(*record)->soffice));
      if ((*record)->bridge) started.push_back(static_cast<pid_t>((*record)->bridge->pid));
    }
    return done;
  }

  // The fake program writes ".args" first and ".done" last. Either file shows that soffice was at
  // least started.
  bool soffice_started() const {
    return std::filesystem::exists(soffice_out + ".args") || std::filesystem::exists(soffice_out + ".done");
  }
};

// A relative bridge path would be refused, so getting NoTargetEnabled instead proves that the
// target check comes first. No runtime directory is created at that point.
TEST_F(StartFlow, WithoutConfigNoTargetBeforeTheBridgeFileIsLookedAt) {
  auto done = start("not absolute");
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().is<LaunchError::NoTargetEnabled>());
  EXPECT_EQ(done.error().exit_status(), 2);
  EXPECT_FALSE(std::filesystem::exists(dir / "run"));
}

TEST_F(StartFlow, ConfigurationRefusals) {
  // Each row is a configuration and the expected start of the error text; an empty text means the
  // configuration passes. Writer in mode "tcp" does not count as a target. Impress without enabled
  // is ignored. In the bridge_port row, the unset ports of writer and calc default to 9304 against
  // 9400. Calc with uno_port 9304 collides with the default bridge_port 9304.
  const std::pair<std::string, std::string> cases[] = {
      {"[apps.libreoffice-writer]\nenabled = true\nmode = \"tcp\"\n", "no LibreOffice target is enabled: set enabled"},
      {std::string(WRITER_AND_CALC) + "[apps.libreoffice-impress]\nuno_port = 2004\n",  // impress is not enabled
       ""},
      {"[apps.libreoffice-writer]\nenabled = true\nuno_port = 2002\n"
       "[apps.libreoffice-calc]\nenabled = true\nuno_port = 2003\n",
       "the enabled LibreOffice targets disagree on uno_port: apps.libreoffice-writer.uno_port = 2002; "
       "apps.libreoffice-calc.uno_port = 2003; one LibreOffice"},
      {std::string(WRITER_AND_CALC) + "[apps.libreoffice-impress]\nenabled = true\nbridge_port = 9400\n",
       "the enabled LibreOffice targets disagree on bridge_port: apps.libreoffice-writer.bridge_port = 9304; "
       "apps.libreoffice-calc.bridge_port = 9304; apps.libreoffice-impress.bridge_port = 9400; one"},
      {"[apps.libreoffice-calc]\nenabled = true\nuno_port = 9304\n",
       "uno_port and bridge_port are both 9304: LibreOffice and the bridge cannot listen on the same port"},
  };
  for (const auto& [config, text] : cases) {
    write_config(config);
    auto done = start("relative.py");
    ASSERT_FALSE(done);
    // 52 is the length of "the bridge file is refused: " (28 characters), plus "invalid path: "
    // (14), plus "relative.p" (10).
    if (text.empty()) {
      // The configuration passes; the relative bridge file is the next refusal.
      EXPECT_EQ(done.error().text().substr(0, 52), "the bridge file is refused: invalid path: relative.p");
    } else {
      EXPECT_EQ(done.error().text().substr(0, text.size()), text);
    }
    EXPECT_EQ(done.error().exit_status(), 2);
  }
  // The misspelt key makes loading the configuration fail. That is a Config error with status 1,
  // unlike the value refusals above, which have status 2.
  write_config("[apps.libreoffice-calc]\nenabeld = true\n");
  auto invalid = start(bridge_file);
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(invalid.error().is<LaunchError::Config>());
  EXPECT_EQ(invalid.error().exit_status(), 1);
  EXPECT_FALSE(soffice_started());
}

// An unset port never agrees with a set one, whichever order the targets come in. When every value
// is equal, that value is returned.
TEST(CommonTargetPort, FirstMustBeSetAndAllEqual) {
  const AppConfig writer{"libreoffice-writer", std::nullopt, std::nullopt, 9304, AppMode::Uno, true};
  const AppConfig calc{"libreoffice-calc", std::nullopt, 2002, 9304, AppMode::Uno, true};
  auto unset_first = common_target_port({&writer, &calc}, "uno_port", &AppConfig::uno_port);
  ASSERT_FALSE(unset_first);
  EXPECT_TRUE(unset_first.error().text().starts_with(
      "the enabled LibreOffice targets disagree on uno_port: apps.libreoffice-writer.uno_port is not set; "
      "apps.libreoffice-calc.uno_port = 2002; one LibreOffice"));
  EXPECT_FALSE(common_target_port({&calc, &writer}, "uno_port", &AppConfig::uno_port));
  EXPECT_EQ(common_target_port({&writer, &calc}, "bridge_port", &AppConfig::bridge_port).value(), 9304);
}

// Modes 0644 and 0400 pass. Refused are an empty or relative path, a missing file, a link, a
// directory, and any group or other write bit (0664, 0602), each with its own text. The owner
// checks need root: a foreign file is refused for uid 1000 but accepted for its own owner.
TEST(CheckBridgeFile, Refusals) {
  TempDir dir;
  const uid_t me = ::geteuid();
  const std::string good = dir.write("good.py", "", 0644);
  EXPECT_TRUE(check_bridge_file(good, me));
  EXPECT_TRUE(check_bridge_file(dir.write("readonly.py", "", 0400), me));
  const std::string link = dir / "link.py";
  ASSERT_EQ(::symlink(good.c_str(), link.c_str()), 0);
  const std::string group_writable = dir.write("gw.py", "", 0664);
  const std::string other_writable = dir.write("ow.py", "", 0602);
  const std::pair<std::string, std::string> cases[] = {
      {"", "invalid path: "},
      {"uno_bridge.py", "invalid path: uno_bridge.py"},
      {dir / "missing.py", (dir / "missing.py") + " does not exist"},
      {link, "refusing to follow a symbolic link: " + link},
      {dir.path(), "not a regular file: " + dir.path()},
      {group_writable, group_writable + " has mode 0664 and can be changed by the group or by others (chmod go-w)"},
      {other_writable, other_writable + " has mode 0602 and can be changed by the group or by others (chmod go-w)"},
  };
  for (const auto& [path, text] : cases) {
    auto refused = check_bridge_file(path, me);
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error().text(), text);
  }
  if (running_as_root()) {
    const std::string foreign = dir.write("foreign.py", "", 0644);
    ASSERT_EQ(::chown(foreign.c_str(), OTHER_UID, OTHER_UID), 0);
    EXPECT_EQ(check_bridge_file(foreign, 1000).error().text(), foreign + " is not owned by the current user");
    EXPECT_TRUE(check_bridge_file(foreign, OTHER_UID));
    // A file of root is accepted for every user.
    EXPECT_TRUE(check_bridge_file(good, OTHER_UID));
  }
}

// The check's own text is kept and the advice on where to find the bridge file is appended. Status
// is 2, and the runtime directory is still not created.
TEST_F(StartFlow, BridgeFileRefusedWithAdvice) {
  write_config(WRITER_AND_CALC);
  const std::string loose = dir.write("loose.py", "", 0664);
  auto done = start(loose);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "the bridge file is refused: " + loose +
                                     " has mode 0664 and can be changed by the group or by others (chmod go-w); pass "
                                     "the absolute path of uno_bridge.py with --bridge-file: "
                                     "bridges/generated/uno_bridge.py in a clone, "
                                     "/usr/share/quillmote-mcp/bridges/uno_bridge.py from the package");
  EXPECT_EQ(done.error().exit_status(), 2);
  EXPECT_FALSE(std::filesystem::exists(dir / "run"));
}

// With no runtime directory, the start fails with status 1 after the configuration and the bridge
// file have passed.
TEST_F(StartFlow, MissingRuntimeDirectory) {
  write_config(WRITER_AND_CALC);
  dirs.runtime_dir.reset();
  auto done = start(bridge_file);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "XDG_RUNTIME_DIR is not set; refusing to write volatile files elsewhere");
  EXPECT_EQ(done.error().exit_status(), 1);
}

// An existing runtime directory with mode 0755 is refused, not re-chmodded. Once it is fixed, a
// regular file where the launch directory belongs is refused as well. Neither case starts soffice.
TEST_F(StartFlow, RuntimeDirectoriesArePrivateOrRefused) {
  write_config(WRITER_AND_CALC);
  std::filesystem::create_directories(dir / "run/quillmote-mcp");
  ::chmod((dir / "run/quillmote-mcp").c_str(), 0755);
  auto loose = start(bridge_file);
  ASSERT_FALSE(loose);
  EXPECT_TRUE(loose.error().is<LaunchError::Files>());
  EXPECT_EQ(loose.error().text(), (dir / "run/quillmote-mcp") + " has mode 0755; expected 0700 (chmod 700)");
  ::chmod((dir / "run/quillmote-mcp").c_str(), 0700);
  dir.write("run/quillmote-mcp/launch", "");
  auto not_dir = start(bridge_file);
  ASSERT_FALSE(not_dir);
  EXPECT_EQ(not_dir.error().text(), "not a plain directory: " + (dir / "run/quillmote-mcp/launch"));
  EXPECT_FALSE(soffice_started());
}

// Process 11's cmdline holds the same bridge file as the record, so it counts as the earlier
// bridge. The start is refused with status 2, the record is left byte for byte, and soffice is not
// started.
TEST_F(StartFlow, EarlierBridgeStillRunning) {
  write_config(WRITER_AND_CALC);
  ASSERT_TRUE(ensure_private_dir(dir / "run/quillmote-mcp", ::geteuid()));
  ASSERT_TRUE(ensure_private_dir(dir / "run/quillmote-mcp/launch", ::geteuid()));
  const std::string old_record = "soffice 10\nbridge 11 " + bridge_file + "\n";
  ASSERT_TRUE(replace_private_file(record_path, old_record));
  proc.add(11, "/usr/bin/python3\0"s + bridge_file + "\0"s);
  auto done = start(bridge_file);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(),
            "the bridge of an earlier launch is still running (process 11); run 'quillmote-launch libreoffice --stop' "
            "first");
  EXPECT_EQ(done.error().exit_status(), 2);
  EXPECT_EQ(read_file(record_path), old_record);
  EXPECT_FALSE(soffice_started());

  // The blank trailing line makes the record malformed. That is status 1, and nothing is signalled
  // or started.
  ASSERT_TRUE(replace_private_file(record_path, "bridge 11 /other/uno_bridge.py\n\n"));
  auto malformed = start(bridge_file);
  ASSERT_FALSE(malformed);
  EXPECT_TRUE(malformed.error().is<LaunchError::RecordMalformed>());
  EXPECT_EQ(malformed.error().exit_status(), 1);
}

// Both of this user's soffice.bin processes are listed in ascending order, while the root-only
// process of another user stays out of the message. The advice names the default uno_port 2002.
TEST_F(StartFlow, LibreOfficeOfTheSameUserRunning) {
  write_config(WRITER_AND_CALC);
  proc.add(4242, "x"s, "soffice.bin\n");
  proc.add(77, "x"s, "soffice.bin\n");
  if (running_as_root()) proc.add(5, "x"s, "soffice.bin\n", OTHER_UID);
  auto done = start(bridge_file);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text().substr(0, 49), "LibreOffice is already running (process 77, 4242)");
  EXPECT_NE(done.error().text().find("--accept=\"socket,host=127.0.0.1,port=2002;urp;\""), std::string::npos);
  EXPECT_EQ(done.error().exit_status(), 2);
  EXPECT_FALSE(soffice_started());

  // A process root that cannot be listed turns into ListProcesses instead of being treated as no
  // running soffice.
  paths.proc_root = dir / "no proc";
  auto unlisted = start(bridge_file);
  ASSERT_FALSE(unlisted);
  EXPECT_TRUE(unlisted.error().is<LaunchError::ListProcesses>());
}

// Only calc is enabled, with default ports. The old record's bridge pid now runs a different file,
// so it is not the earlier bridge: the start goes ahead and the old record is replaced.
TEST_F(StartFlow, StartsBothRecordsThemAndReports) {
  write_config("[apps.libreoffice-calc]\nenabled = true\n");
  ASSERT_TRUE(ensure_private_dir(dir / "run/quillmote-mcp", ::geteuid()));
  ASSERT_TRUE(ensure_private_dir(dir / "run/quillmote-mcp/launch", ::geteuid()));
  // An earlier bridge that has ended does not stop the start; its record goes.
  ASSERT_TRUE(replace_private_file(record_path, "soffice 10\nbridge 11 " + bridge_file + "\n"));
  proc.add(11, "/usr/bin/python3\0/elsewhere/uno_bridge.py\0"s);

  auto done = start(bridge_file);
  ASSERT_TRUE(done) << done.error().text();
  ASSERT_EQ(started.size(), 2u);
  const pid_t soffice = started[0];
  const pid_t bridge = started[1];
  EXPECT_EQ(read_file(record_path),
            "soffice " + std::to_string(soffice) + "\nbridge " + std::to_string(bridge) + " " + bridge_file + "\n");
  EXPECT_EQ(file_mode(record_path), 0600u);
  EXPECT_EQ(file_mode(dir / "run/quillmote-mcp/launch"), 0700u);
  // Exactly four report lines follow, with the pids and the ports 2002 and 9304.
  EXPECT_EQ(out.lines,
            (std::vector<std::string>{
                "LibreOffice started (process " + std::to_string(soffice) + "), listening for UNO on 127.0.0.1:2002",
                "bridge started (process " + std::to_string(bridge) + "), listening on 127.0.0.1:9304",
                "a script runs on the current document of its target's family, or with doc set to None "
                "when none is open",
                "stop the bridge with 'quillmote-launch libreoffice --stop'; LibreOffice is yours to close",
            }));
  // Each child leads its own process group, which is what end_child's group kill relies on.
  EXPECT_EQ(::getpgid(soffice), soffice);
  EXPECT_EQ(::getpgid(bridge), bridge);

  // The children write their files after start_libreoffice returns, so the test waits for ".done"
  // before reading them.
  ASSERT_TRUE(wait_for_file(soffice_out + ".done"));
  ASSERT_TRUE(wait_for_file(python_out + ".done"));
  EXPECT_EQ(read_file(soffice_out + ".args"),
            "--accept=socket,host=127.0.0.1,port=2002;urp;\n--norestore\n--nologo\n--nodefault\n");
  // soffice runs in "/" and gets the --accept option as a single argument, with no shell quotes.
  EXPECT_EQ(read_file(soffice_out + ".cwd"), "/\n");
  const std::string soffice_env = read_file(soffice_out + ".env");
  EXPECT_NE(soffice_env.find("DISPLAY=:5\n"), std::string::npos);
  EXPECT_EQ(soffice_env.find("QUILLMOTE_"), std::string::npos);
  EXPECT_EQ(read_file(python_out + ".args"), bridge_file + "\n");
  const std::string bridge_env = read_file(python_out + ".env");
  // The bridge gets PATH and LANG from the snapshot, library paths, both ports and a token path
  // under the config directory. DISPLAY and the snapshot's QUILLMOTE_CONFIG_DIR are not passed on,
  // while soffice keeps DISPLAY and loses every QUILLMOTE_ variable.
  for (const std::string& line : std::vector<std::string>{
           "PATH=/usr/bin\n", "LANG=C.UTF-8\n", "LD_LIBRARY_PATH=/usr/lib/libreoffice/program\n",
           "PYTHONPATH=/usr/lib/python3/dist-packages\n", "QUILLMOTE_UNO_PORT=2002\n", "QUILLMOTE_BRIDGE_PORT=9304\n",
           "QUILLMOTE_TOKEN_PATH=" + (dir / "config/token") + "\n"}) {
    EXPECT_NE(bridge_env.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(bridge_env.find("DISPLAY"), std::string::npos);
  EXPECT_EQ(bridge_env.find("QUILLMOTE_CONFIG_DIR"), std::string::npos);
}

// soffice is started and recorded alone before the bridge start fails. The error wraps the Start
// failure together with soffice's pid, has status 1, and no report line is written.
TEST_F(StartFlow, MissingInterpreterLeavesLibreOfficeRecorded) {
  write_config(WRITER_AND_CALC);
  paths.python_program = dir / "no-python";
  auto done = start(bridge_file);
  ASSERT_FALSE(done);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(done.error().text(), "cannot start " + (dir / "no-python") +
                                     ": No such file or directory (os error 2). LibreOffice was started (process " +
                                     std::to_string(started[0]) + ") and is left running: close it yourself");
  EXPECT_EQ(done.error().exit_status(), 1);
  EXPECT_EQ(read_file(record_path), "soffice " + std::to_string(started[0]) + "\n");
  EXPECT_TRUE(out.lines.empty());
}

// When soffice cannot be started, no record is written and the bridge program never runs.
TEST_F(StartFlow, MissingLibreOfficeStartsNothing) {
  write_config(WRITER_AND_CALC);
  paths.soffice_program = dir / "no-soffice";
  auto done = start(bridge_file);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "cannot start " + (dir / "no-soffice") + ": No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(record_path));
  EXPECT_FALSE(std::filesystem::exists(python_out + ".done"));
}

TEST_F(StartFlow, ReportFailureAfterTheRecordIsWritten) {
  write_config(WRITER_AND_CALC);
  // The writer fails from its second line on, with EBADF.
  RecordingWriter failing(1);
  auto done = start_libreoffice(paths, dirs, bridge_file, env, failing);
  auto record = read_launch_record(record_path);
  ASSERT_TRUE(record && *record && (*record)->soffice && (*record)->bridge);
  // start_libreoffice is called directly, bypassing start(), so the pids are collected here for
  // TearDown.
  started = {static_cast<pid_t>(*(*record)->soffice), static_cast<pid_t>((*record)->bridge->pid)};
  // The record already holds both pids, so reporting happens after the record is written. The
  // first report line is kept before the failure.
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "cannot write the report: Bad file descriptor (os error 9)");
  EXPECT_EQ(failing.lines.size(), 1u);
}

}  // namespace
