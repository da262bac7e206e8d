/*
 * Checks how the launcher's child processes are described and started. Builders produce a
 * CommandSpec holding program, arguments, working directory and environment for soffice and for
 * the Python bridge, each with a filtered environment. take_env_snapshot parses an environ array.
 * spawn_command starts a spec as a process-group leader with exactly the given arguments,
 * directory and environment, and with descriptors 0 to 2 on /dev/null. Start failures are returned
 * before spawn_command returns and leave no child behind.
 */
#include "launch/child_commands.h"

#include <gtest/gtest.h>

#include "launch/spawn_command.h"
#include "launch_fixture.h"
#include "support/ignored_signals.h"

namespace {

using Env = EnvSnapshot;

TEST(SofficeCommand, AcceptArgumentAndFixedOptions) {
  const CommandSpec spec = soffice_command("/usr/bin/soffice", 2002, {{"DISPLAY", ":0"}});
  EXPECT_EQ(spec.program, "/usr/bin/soffice");
  EXPECT_EQ(spec.args, (std::vector<std::string>{"--accept=socket,host=127.0.0.1,port=2002;urp;", "--norestore",
                                                 "--nologo", "--nodefault"}));
  EXPECT_EQ(spec.cwd, "/");
  EXPECT_EQ(spec.env, (Env{{"DISPLAY", ":0"}}));
}

// Only names that start with exactly QUILLMOTE_ are dropped, including the bare prefix with an
// empty value. QUILLMOTEX and lowercase names stay, invalid bytes pass through, and input order is
// kept.
TEST(SofficeEnv, EverythingButTheOwnPrefixInOrder) {
  const Env env = {{"QUILLMOTE_STATE_DIR", "/s"}, {"DISPLAY", ":1"},  {"quillmote_x", "1"},    {"QUILLMOTE_", ""},
                   {"QUILLMOTEX", "2"},           {"B\xff", "v\xfe"}, {"QUILLMOTE_\xff", "3"}, {"A", "a=b"}};
  EXPECT_EQ(soffice_env_passthrough(env),
            (Env{{"DISPLAY", ":1"}, {"quillmote_x", "1"}, {"QUILLMOTEX", "2"}, {"B\xff", "v\xfe"}, {"A", "a=b"}}));
}

// Only LC_ALL, HOME, PATH and LANG are inherited, in input order. LC_CTYPE, the caller's
// PYTHONPATH, the lowercase path and any inherited QUILLMOTE_TOKEN_PATH are dropped. Five fixed
// variables follow, with the ports and the token path taken from the plan. The bridge file is the
// only argument, with its bytes unchanged.
TEST(BridgeCommand, FourInheritedThenFiveFixed) {
  const Env env = {{"LC_CTYPE", "C"}, {"LC_ALL", "C.UTF-8"},          {"PYTHONPATH", "/evil"}, {"HOME", "/h"},
                   {"PATH", "/bin"},  {"QUILLMOTE_TOKEN_PATH", "/x"}, {"path", "/p"},          {"LANG", "de_DE"}};
  const LaunchPlan plan{"/a b/\xff.py", "/c/token\xfe", 2003, 9305};
  const CommandSpec spec = bridge_command("/usr/bin/python3", plan, env);
  EXPECT_EQ(spec.program, "/usr/bin/python3");
  EXPECT_EQ(spec.args, std::vector<std::string>{"/a b/\xff.py"});
  EXPECT_EQ(spec.cwd, "/");
  EXPECT_EQ(spec.env, (Env{{"LC_ALL", "C.UTF-8"},
                           {"HOME", "/h"},
                           {"PATH", "/bin"},
                           {"LANG", "de_DE"},
                           {"LD_LIBRARY_PATH", "/usr/lib/libreoffice/program"},
                           {"PYTHONPATH", "/usr/lib/python3/dist-packages"},
                           {"QUILLMOTE_UNO_PORT", "2003"},
                           {"QUILLMOTE_BRIDGE_PORT", "9305"},
                           {"QUILLMOTE_TOKEN_PATH", "/c/token\xfe"}}));
  // Without LANG the bridge simply has none.
  EXPECT_EQ(bridge_env_passthrough({{"PATH", "/bin"}}), (Env{{"PATH", "/bin"}}));
}

// Each entry is split at its first '=' after the first character, so =x=y gives the name =x and
// the value y. An entry without '=' is dropped, and a null environment gives an empty snapshot.
TEST(EnvSnapshot, SplitsAtTheFirstEquals) {
  char a[] = "A=b=c";
  char b[] = "EMPTY=";
  char c[] = "NOEQUALS";
  char d[] = "=x=y";
  char* environment[] = {a, b, c, d, nullptr};
  EXPECT_EQ(take_env_snapshot(environment), (Env{{"A", "b=c"}, {"EMPTY", ""}, {"=x", "y"}}));
  EXPECT_TRUE(take_env_snapshot(nullptr).empty());
}

TEST(SpawnCommand, ChildGetsExactlyItsSpec) {
  TempDir dir;
  const std::string out = dir / "child";
  const std::string program = write_fake_program(dir, "fake", out);
  const std::string work = dir / "work dir";
  std::filesystem::create_directory(work);
  // A descriptor without close-on-exec must not reach the child.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  const CommandSpec spec{program, {"one two", "\xff", ""}, work, {{"ONLY", "this"}, {"B\xfe", "v"}}};
  auto pid = spawn_command(spec);
  ::close(leaked);
  ASSERT_TRUE(pid) << pid.error().text();
  const auto child = static_cast<pid_t>(*pid);
  // A process-group id equal to the pid shows that the child leads its own group.
  EXPECT_EQ(::getpgid(child), child);
  ASSERT_TRUE(wait_for_file(out + ".done"));
  // Once the script has become sleep, only what the child inherited is open.
  const std::string comm = "/proc/" + std::to_string(child) + "/comm";
  EXPECT_TRUE(eventually([&] { return read_file(comm) == "sleep\n"; }));
  const std::string fds = std::filesystem::path("/proc") / std::to_string(child) / "fd";
  // sleep opens and closes files of its own while it starts (the locale), so
  // a descriptor above 2 counts only when it stays.
  std::vector<std::string> open_fds;
  std::string null_targets;
  // Polls up to 100 times, 10 ms apart, until exactly three descriptors remain, always taking at
  // least one sample. The error_code keeps the listing going if a descriptor vanishes during the
  // scan.
  for (int i = 0; i < 100 && (i == 0 || open_fds.size() != 3); ++i, ::usleep(10000)) {
    open_fds.clear();
    null_targets.clear();
    std::error_code gone;
    for (const auto& entry : std::filesystem::directory_iterator(fds, gone)) {
      open_fds.push_back(entry.path().filename());
      null_targets += std::filesystem::read_symlink(entry.path(), gone).string() + ";";
    }
  }
  end_child(child);
  std::sort(open_fds.begin(), open_fds.end());
  EXPECT_EQ(open_fds, (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(null_targets, "/dev/null;/dev/null;/dev/null;");
  // The fake program writes each argument on its own line, including the invalid byte and the
  // empty argument.
  EXPECT_EQ(read_file(out + ".args"), "one two\n\xff\n\n");
  EXPECT_EQ(read_file(out + ".cwd"), work + "\n");
  // The shell adds PWD (and may add SHLVL and _), nothing of the test's own.
  const std::string env = read_file(out + ".env");
  EXPECT_NE(env.find("ONLY=this\n"), std::string::npos);
  // The test's own HOME and PATH are absent, so the child's environment was not inherited from the
  // parent.
  EXPECT_EQ(env.find("HOME="), std::string::npos);
  EXPECT_EQ(env.find("PATH="), std::string::npos) << env;
}

TEST(SpawnCommand, EnvironmentIsExactlyTheSpecs) {
  // sleep is started directly, so its environment is exactly what the spawn
  // gave it (the kernel fills it in shortly after the exec).
  auto pid = spawn_command(CommandSpec{"/bin/sleep", {"30"}, "/", {{"ONLY", "this"}, {"B\xfe", "v=w"}, {"E", ""}}});
  ASSERT_TRUE(pid) << pid.error().text();
  const auto child = static_cast<pid_t>(*pid);
  std::string environ;
  EXPECT_TRUE(eventually([&] {
    environ = read_file("/proc/" + std::to_string(child) + "/environ");
    return !environ.empty();
  }));
  end_child(child);
  // The explicit length 20 keeps the NUL separators: each entry is name=value plus a NUL, in spec
  // order, and the empty value of E is kept.
  EXPECT_EQ(environ, std::string("ONLY=this\0B\xfe=v=w\0E=\0", 20));
}

TEST(SpawnCommand, ChildStartsWithNoSignalIgnoredOrBlocked) {
  // These five signals are ignored in the test process while it spawns. Zero SigIgn and SigBlk
  // masks in the child therefore show that spawn_command resets the signal dispositions and the
  // mask.
  const IgnoredSignals ignored{SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGQUIT};
  auto pid = spawn_command(CommandSpec{"/bin/sleep", {"30"}, "/", {}});
  ASSERT_TRUE(pid) << pid.error().text();
  const auto child = static_cast<pid_t>(*pid);
  const std::string id = std::to_string(child);
  // Read once the child runs sleep, whose own start changes no action.
  for (int i = 0; i < 500 && read_file("/proc/" + id + "/comm") != "sleep\n"; ++i) ::usleep(10000);
  const std::uint64_t ignored_mask = proc_signal_mask(id, "SigIgn");
  const std::uint64_t blocked_mask = proc_signal_mask(id, "SigBlk");
  // SIGTERM, as --stop sends it, really ends the child.
  ::kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(ignored_mask, 0u);
  EXPECT_EQ(blocked_mask, 0u);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

// A missing program, a file without execute permission, a missing working directory and an
// argument holding a NUL all fail with the errno text. A bad working directory is reported under
// the program's name, not the directory's.
TEST(SpawnCommand, FailuresAreReportedBeforeReturning) {
  TempDir dir;
  const std::string not_executable = dir.write("plain", "#!/bin/sh\n", 0644);
  const std::pair<CommandSpec, std::string> cases[] = {
      {CommandSpec{dir / "missing", {}, "/", {}},
       "cannot start " + (dir / "missing") + ": No such file or directory (os error 2)"},
      {CommandSpec{not_executable, {}, "/", {}},
       "cannot start " + not_executable + ": Permission denied (os error 13)"},
      {CommandSpec{"/bin/true", {}, dir / "no such dir", {}},
       "cannot start /bin/true: No such file or directory (os error 2)"},
      {CommandSpec{"/bin/true", {std::string("a\0b", 3)}, "/", {}},
       "cannot start /bin/true: Invalid argument (os error 22)"},
  };
  for (const auto& [spec, text] : cases) {
    auto failed = spawn_command(spec);
    ASSERT_FALSE(failed) << text;
    EXPECT_EQ(failed.error().text(), text);
    EXPECT_TRUE(failed.error().is<LaunchError::Start>());
  }
  // No child remains to be reaped.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
