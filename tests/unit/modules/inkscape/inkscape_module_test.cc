/*
 * Exercises InkscapeModule against a real Python interpreter with Inkscape's extensions on its
 * path. Scripts run in a work directory beside the working document. State comes from a separate
 * program plus a PNG export by the inkscape program, and the version from a probe of that program.
 * Where a case needs a set outcome, a hang or a failure, a shell script written into a temporary
 * directory takes the place of python or inkscape. The tests also check that concurrent calls
 * report Busy, that concurrent probes share one launch, and that children end when the server is
 * killed.
 */
#include "modules/inkscape/inkscape_module.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "cli/app_factories.h"
#include "modules/app_registry.h"
#include "modules/inkscape/inkscape_texts.h"
#include "support/faulty_system_calls.h"
#include "support/temp_dir.h"
#include "support/written_processes.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// These pairs are handed to the module in place of the server's own environment, so the exact
// environment the script sees can be checked later in the script environment test.
EnvPairs test_passthrough() {
  // LC_ALL keeps Python from adding LC_CTYPE of its own to the environment.
  return {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C.UTF-8"}};
}

// Built from the installed interpreter, extensions directory and inkscape program given at build
// time, with default HubLimits and a real FileWriter. Tests copy this and change one field.
InkscapeSettings real_settings() {
  return InkscapeSettings{std::string(INKSCAPE_PYTHON),         std::string(INKSCAPE_EXTENSIONS_DIR),
                          std::string(INKSCAPE_PROGRAM),        test_passthrough(),
                          std::make_shared<const FileWriter>(), HubLimits{},
                          INKSCAPE_ADDRESS_SPACE_BYTES};
}

// A stand-in for python or inkscape: a shell script.
std::string fake_program(const TempDir& dir, const std::string& name, const std::string& body) {
  // Mode 0755 makes the file executable, and its "#!/bin/sh" line runs the body under the shell.
  return dir.write(name, "#!/bin/sh\n" + body + "\n", 0755);
}

// A process that is gone or a zombie no longer runs.
class InkscapeModuleTest : public testing::Test {
 protected:
  // Whatever the outcome, script.py must be gone from the work directory afterwards, so every test
  // that goes through run also checks that the module removes its script file.
  std::expected<ExecOutcome, ModuleError> run(InkscapeModule& module, std::string_view script,
                                              std::uint32_t timeout_s = 30) {
    auto outcome = module.run_script(script, timeout_s, work_.path());
    EXPECT_FALSE(fs::exists(work_ / "script.py")) << script;
    return outcome;
  }

  // For runs that must succeed at the module level. On an error it logs the error text and returns
  // an empty ExecOutcome, so the caller's checks fail instead of dereferencing a missing value.
  ExecOutcome run_ok(InkscapeModule& module, std::string_view script) {
    auto outcome = run(module, script);
    EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : outcome.error().text());
    return outcome ? *outcome : ExecOutcome{};
  }

  // work_ is the work directory passed to each call, captures_ receives screenshots, and tools_
  // holds the shell programs and paths that must not exist.
  TempDir work_;
  TempDir captures_;
  TempDir tools_;
};

// This needs an installed inkscape. The version must begin with a digit, contain a dot, and hold
// nothing but digits and dots. bridge_version stays empty because no bridge is involved.
TEST_F(InkscapeModuleTest, ProbeReadsTheVersionOfTheRealInkscape) {
  InkscapeModule module(real_settings());
  const ModuleStatus status = module.probe();
  EXPECT_TRUE(status.connected);
  ASSERT_TRUE(status.app_version.has_value());
  const std::string& version = *status.app_version;
  EXPECT_TRUE(!version.empty() && std::isdigit(static_cast<unsigned char>(version.front())) &&
              version.find('.') != std::string::npos && version.find_first_not_of("0123456789.") == std::string::npos)
      << version;
  EXPECT_FALSE(status.bridge_version.has_value());
}

// The banner may come on stdout or stderr, but a nonzero exit discards even a valid banner. The
// fifth program prints only when its arguments are exactly --version, its working directory is /
// and QVT_DOCUMENT is unset, so the probe must run it that way. An interpreter path that is
// missing or is a directory fails the probe even though inkscape would answer.
TEST_F(InkscapeModuleTest, ProbeNeedsTheInterpreterAndAVersionBanner) {
  struct Case {
    std::string python;
    std::string inkscape_body;
    std::optional<std::string> version;
  };
  const Case cases[] = {
      {"/usr/bin/python3", "echo 'Inkscape 9.1 (abc)'", "9.1"},
      {"/usr/bin/python3", "echo 'starting'; echo 'Inkscape 9.2' >&2", "9.2"},
      {"/usr/bin/python3", "echo 'inkscape 9.3'", std::nullopt},
      {"/usr/bin/python3", "echo 'Inkscape 9.4'; exit 1", std::nullopt},
      {"/usr/bin/python3",
       "[ \"$*\" = --version ] && [ \"$PWD\" = / ] && [ -z \"$QVT_DOCUMENT\" ] && echo 'Inkscape ok'", "ok"},
      {tools_ / "missing", "echo 'Inkscape 9.5'", std::nullopt},
      {tools_.path(), "echo 'Inkscape 9.6'", std::nullopt},  // a directory
  };
  for (const auto& c : cases) {
    InkscapeSettings settings = real_settings();
    settings.python = c.python;
    // Each case overwrites the same tools_/inkscape file before its module is built.
    settings.inkscape = fake_program(tools_, "inkscape", c.inkscape_body);
    InkscapeModule module(std::move(settings));
    const ModuleStatus status = module.probe();
    EXPECT_EQ(status.app_version, c.version) << c.inkscape_body;
    EXPECT_EQ(status.connected, c.version.has_value()) << c.inkscape_body;
  }
}

// Concurrent listings of the hub each probe the version: those that come
// while a probe runs share its outcome; one that comes after it ended starts
// a new probe.
TEST_F(InkscapeModuleTest, ConcurrentProbesShareTheRunningProbe) {
  // Each launch of the program appends one line to starts, then waits until the test creates
  // release.
  const std::string starts = tools_ / "starts";
  const std::string release = tools_ / "release";
  InkscapeSettings settings = real_settings();
  settings.inkscape = fake_program(
      tools_, "inkscape",
      "echo started >> '" + starts + "'\nwhile [ ! -e '" + release + "' ]; do sleep 0.01; done\necho 'Inkscape 9.9'");
  InkscapeModule module(std::move(settings));
  // Each launch writes the single word "started", so the word count equals the number of launches.
  const auto started = [&] {
    std::istringstream lines(read_file(starts));
    return std::distance(std::istream_iterator<std::string>(lines), std::istream_iterator<std::string>());
  };

  constexpr int CALLERS = 16;
  std::atomic<int> calling{0};
  std::vector<std::future<ModuleStatus>> probes;
  for (int i = 0; i < CALLERS; ++i) {
    // calling rises before the call, so the wait loop below knows that every thread has at least
    // reached probe.
    probes.push_back(std::async(std::launch::async, [&] {
      ++calling;
      return module.probe();
    }));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  // Waits, for at most three seconds, until all 16 callers are counted and the first launch has
  // shown up.
  while ((calling < CALLERS || started() == 0) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Time for every caller to reach the probe, and for any probe of its own
  // to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Creating release lets the one running launch print its banner, which every waiting caller then
  // receives.
  tools_.write("release", "");
  for (auto& probe : probes) {
    const ModuleStatus status = probe.get();
    EXPECT_EQ(status.app_version, "9.9");
    EXPECT_TRUE(status.connected);
  }
  // Sixteen callers and a single launch show that the callers shared the running probe.
  EXPECT_EQ(started(), 1);

  // The shared probe has ended, so this call launches the program again instead of reusing the
  // earlier version.
  EXPECT_EQ(module.probe().app_version, "9.9");
  EXPECT_EQ(started(), 2);
}

// Each case gives the script, whether it succeeded, the kept stdout and stderr, the result and the
// expected error. With print(end='') the kept stdout is "x\n": the line feed that puts the result
// line on a line of its own stays in the text. A NaN result, sys.exit(0), a bare exit code and a
// signal each count as failures.
TEST_F(InkscapeModuleTest, ScriptOutcomes) {
  struct Case {
    std::string script;
    bool ok;
    std::string stdout_text;
    std::string stderr_text;
    json result;
    json error;
  };
  // The expected error holds only type and message. The traceback is checked just to be a string,
  // because its text depends on the runner.
  const auto error = [](std::string type, std::string message) {
    return json{{"type", type}, {"message", message}};  // traceback checked apart
  };
  const Case cases[] = {
      {"print('hello')\nresult = {'n': 3, 's': '\u00e9'}", true, "hello\n", "", json{{"n", 3}, {"s", "\u00e9"}},
       nullptr},
      {"print('no result')", true, "no result\n", "", nullptr, nullptr},
      {"import sys\nprint('x', end='')\nsys.stderr.write('warn')\nresult = [1]", true, "x\n", "warn", json{1}, nullptr},
      {"print('QVT_RESULT: not json')", true, "QVT_RESULT: not json\n", "", nullptr, nullptr},
      // A result line of the script's own, without a final line feed.
      {"import sys\nsys.stdout.write('QVT_RESULT: 5')", true, "", "", 5, nullptr},
      {"import sys\nprint('x')\nsys.stdout.write('QVT_RESULT: [5]')", true, "x\n", "", json{5}, nullptr},
      {"result = float('nan')", false, "", "", nullptr,
       error("ValueError", "Out of range float values are not JSON compliant")},
      {"import sys\nsys.exit(0)", false, "", "", nullptr, error("SystemExit", "0")},
      {"import os\nprint('bye', flush=True)\nos._exit(3)", false, "bye\n", "", nullptr,
       error("ProcessError", "the process exited with code 3")},
      {"import os, signal\nos.kill(os.getpid(), signal.SIGKILL)", false, "", "", nullptr,
       error("ProcessError", "the process was ended by signal 9 (SIGKILL)")},
      // A report line is a failure even with exit status 0.
      {"import sys\nsys.stderr.write('\\nQVT_ERROR: {\"type\": \"Fake\", \"message\": \"m\"}\\n')", false, "", "",
       nullptr, error("Fake", "m")},
  };
  // One module serves every case, so each run also shows that the module is free again after the
  // previous one.
  InkscapeModule module(real_settings());
  for (const auto& c : cases) {
    // run_ok expects success at the module level even for scripts that fail; a script's own
    // failure shows only in outcome.ok and outcome.error.
    const ExecOutcome outcome = run_ok(module, c.script);
    EXPECT_EQ(outcome.ok, c.ok) << c.script;
    EXPECT_EQ(outcome.stdout_text, c.stdout_text) << c.script;
    EXPECT_EQ(outcome.stderr_text, c.stderr_text) << c.script;
    EXPECT_EQ(outcome.result, c.result) << c.script;
    if (c.error.is_null()) {
      EXPECT_TRUE(outcome.error.is_null()) << c.script << ": " << outcome.error.dump();
    } else {
      ASSERT_TRUE(outcome.error.is_object()) << c.script;
      EXPECT_EQ(outcome.error["type"], c.error["type"]) << c.script;
      EXPECT_EQ(outcome.error["message"], c.error["message"]) << c.script;
      EXPECT_TRUE(outcome.error["traceback"].is_string()) << c.script;
    }
  }
}

TEST_F(InkscapeModuleTest, AnExceptionIsReportedFromTheScriptsOwnFrame) {
  InkscapeModule module(real_settings());
  const ExecOutcome outcome = run_ok(module,
                                     "import sys\nprint('before')\nsys.stderr.write('note\\n')\n"
                                     "def inner():\n    raise ValueError('bad value')\ninner()\n");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.stdout_text, "before\n");
  EXPECT_EQ(outcome.stderr_text, "note\n");
  EXPECT_EQ(outcome.error["type"], "ValueError");
  EXPECT_EQ(outcome.error["message"], "bad value");
  const std::string traceback = outcome.error["traceback"];
  EXPECT_TRUE(
      traceback.starts_with("Traceback (most recent call last):\n  File \"<quillmote>\", line 6, in <module>\n"))
      << traceback;
  EXPECT_NE(traceback.find("line 5, in inner"), std::string::npos) << traceback;
  EXPECT_TRUE(traceback.ends_with("ValueError: bad value\n")) << traceback;
  EXPECT_EQ(traceback.find("<string>"), std::string::npos) << traceback;  // the runner's own frames
  EXPECT_TRUE(outcome.result.is_null());
}

// QUILLMOTE_SECRET is added to the passthrough list but is missing from the environment the script
// sees, because child_environment keeps only the passthrough names. The CPU limit equals the
// 30-second time-out, soft and hard. The address space is 2147483648 bytes, open files are capped
// at 256 and core dumps are off. argv holds only the script path, the working directory is the
// work directory, and stdin is empty.
TEST_F(InkscapeModuleTest, TheScriptSeesItsEnvironmentLimitsAndArguments) {
  InkscapeSettings settings = real_settings();
  settings.env_passthrough.emplace_back("QUILLMOTE_SECRET", "x");
  InkscapeModule module(std::move(settings));
  const ExecOutcome outcome = run_ok(module, R"(import os, resource, sys
limits = {}
for name in ("RLIMIT_CPU", "RLIMIT_AS", "RLIMIT_NOFILE", "RLIMIT_CORE"):
    limits[name] = list(resource.getrlimit(getattr(resource, name)))
result = {"env": [list(pair) for pair in os.environ.items()], "limits": limits,
          "argv": sys.argv, "cwd": os.getcwd(), "stdin": sys.stdin.read()}
)");
  ASSERT_TRUE(outcome.ok) << outcome.error.dump();
  const std::string document = work_ / "current.svg";
  // Dumping and parsing again gives the pairs as arrays in order, so the comparison is between
  // JSON values of the same shape.
  EXPECT_EQ(outcome.result["env"], json::parse(json(EnvPairs{{"PATH", "/usr/bin:/bin"},
                                                             {"LC_ALL", "C.UTF-8"},
                                                             {"PYTHONPATH", "/usr/share/inkscape/extensions"},
                                                             {"OPENBLAS_NUM_THREADS", "1"},
                                                             {"OMP_NUM_THREADS", "1"},
                                                             {"QVT_DOCUMENT", document},
                                                             {"QVT_WORK_DIR", work_.path()}})
                                                   .dump()));
  EXPECT_EQ(outcome.result["limits"], (json{{"RLIMIT_CPU", {30, 30}},
                                            {"RLIMIT_AS", {2147483648LL, 2147483648LL}},
                                            {"RLIMIT_NOFILE", {256, 256}},
                                            {"RLIMIT_CORE", {0, 0}}}));
  EXPECT_EQ(outcome.result["argv"], json{work_ / "script.py"});
  EXPECT_EQ(outcome.result["cwd"], work_.path());
  EXPECT_EQ(outcome.result["stdin"], "");
}

// The script writes its own pid and the pid of a child sleep into work_/pids before sleeping.
// After the 5-second time-out, the run must end within 15 seconds and neither process may still
// run, so the child of the script is ended too.
TEST_F(InkscapeModuleTest, ATimedOutScriptLeavesNoProcessBehind) {
  InkscapeModule module(real_settings());
  const auto start = std::chrono::steady_clock::now();
  const auto outcome = run(module, R"(import os, subprocess, time
child = subprocess.Popen(["/bin/sleep", "60"])
with open("pids", "w") as pids:
    pids.write("%d %d" % (os.getpid(), child.pid))
time.sleep(60)
)",
                           5);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().is<ModuleError::Timeout>());
  // Long enough for the script to start on a loaded machine, far below the
  // script's own minute.
  EXPECT_LT(elapsed, std::chrono::seconds(15));
  std::istringstream pids(read_file(work_ / "pids"));
  pid_t script = 0, child = 0;
  ASSERT_TRUE(pids >> script >> child);
  EXPECT_FALSE(process_runs(script));
  EXPECT_FALSE(process_runs(child));
}

// A cap of 1000 keeps 1001 bytes of each stream, one past the cap. Because bytes were dropped, the
// runner's result line is not looked for and truncated is set.
TEST_F(InkscapeModuleTest, OutputBeyondTheCapIsCutBeforeTheResultIsLookedFor) {
  InkscapeSettings settings = real_settings();
  settings.limits.max_output_bytes = 1000;
  InkscapeModule module(std::move(settings));
  const ExecOutcome outcome =
      run_ok(module, "import sys\nsys.stdout.write('a' * 5000 + '\\n')\nsys.stderr.write('b' * 5000)\nresult = 1");
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.stdout_text, std::string(1001, 'a'));
  EXPECT_EQ(outcome.stderr_text, std::string(1001, 'b'));
  EXPECT_TRUE(outcome.result.is_null());
  EXPECT_TRUE(outcome.truncated);
}

TEST_F(InkscapeModuleTest, AWholeResultLineFollowedByDroppedOutputIsNoResult) {
  InkscapeSettings settings = real_settings();
  settings.limits.max_output_bytes = 1024;
  InkscapeModule module(std::move(settings));
  // The first 1,025 bytes kept end with a whole result line of the script's
  // own, after 1,011 bytes of a line; 5,000 bytes and the runner's line for 2
  // follow and are dropped.
  const ExecOutcome outcome =
      run_ok(module, "import sys\nsys.stdout.write('a' * 1010 + '\\n' + 'QVT_RESULT: 1\\n' + 'c' * 5000)\nresult = 2");
  EXPECT_TRUE(outcome.ok);
  // Neither the script's own result of 1 nor the runner's result of 2 is taken.
  EXPECT_TRUE(outcome.result.is_null()) << outcome.result;
  EXPECT_EQ(outcome.stdout_text, std::string(1010, 'a') + "\nQVT_RESULT: 1\n");
  EXPECT_TRUE(outcome.truncated);

  // A stream of exactly 1,025 bytes arrived whole: its result line counts.
  const ExecOutcome whole = run_ok(module, "import sys\nsys.stdout.write('a' * 1006 + '\\n')\nresult = 12345");
  EXPECT_EQ(whole.result, 12345);
  EXPECT_EQ(whole.stdout_text, std::string(1006, 'a') + "\n");
  EXPECT_FALSE(whole.truncated);
}

TEST_F(InkscapeModuleTest, AResultLineCutByTheCapIsOutput) {
  InkscapeSettings settings = real_settings();
  settings.limits.max_output_bytes = 40;
  InkscapeModule module(std::move(settings));
  // 41 bytes are kept: "QVT_RESULT: " and the first 29 digits of the number.
  const std::string cut = "import sys\nsys.stdout.write('QVT_RESULT: ' + '1' * 60)";
  const ExecOutcome outcome = run_ok(module, cut);
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.stdout_text, "QVT_RESULT: " + std::string(29, '1'));
  EXPECT_TRUE(outcome.result.is_null());
  // A line that fits is a result, with or without its line feed.
  EXPECT_EQ(run_ok(module, "import sys\nsys.stdout.write('QVT_RESULT: ' + '1' * 28)").result,
            json::parse(std::string(28, '1')));
  // With its line feed the line is 12 + 28 + 1 = 41 bytes, one past the cap of 40, so it still
  // arrives whole and parses as a number.
  EXPECT_EQ(run_ok(module, "import sys\nsys.stdout.write('QVT_RESULT: ' + '1' * 28 + '\\n')").result,
            json::parse(std::string(28, '1')));
}

// With no script run yet, no current.svg exists. fetch_state creates neither the document nor a
// screenshot and returns an empty state with the single NO_DOCUMENT_WARNING, yet it still reports
// the app version.
TEST_F(InkscapeModuleTest, StateBeforeAnyScriptSaysThereIsNoDocument) {
  InkscapeModule module(real_settings());
  const auto state = module.fetch_state(captures_ / "shot.png", work_.path());
  ASSERT_TRUE(state.has_value()) << state.error().text();
  EXPECT_EQ(state->warnings, std::vector<std::string>{std::string(NO_DOCUMENT_WARNING)});
  EXPECT_EQ(state->state, json::object());
  EXPECT_FALSE(state->screenshot.has_value());
  EXPECT_TRUE(state->app_version.has_value());
  EXPECT_FALSE(state->bridge_version.has_value());
  EXPECT_FALSE(fs::exists(work_ / "current.svg"));
  EXPECT_FALSE(fs::exists(captures_ / "shot.png"));
}

// The script loads the working document named by QVT_DOCUMENT with inkex, adds a "Shapes" layer
// holding a rectangle and writes the document back. The result 2 is the root's child count after
// the add, and the file must keep mode 0600.
TEST_F(InkscapeModuleTest, AScriptEditsTheDocumentThatTheStateAndTheScreenshotShow) {
  InkscapeModule module(real_settings());
  const ExecOutcome edited = run_ok(module, R"(import os
import inkex
document = inkex.load_svg(os.environ["QVT_DOCUMENT"])
svg = document.getroot()
layer = svg.add(inkex.Layer.new("Shapes", id="shapes"))
layer.add(inkex.Rectangle.new(10, 10, 50, 30))
document.write(os.environ["QVT_DOCUMENT"])
result = len(svg)
)");
  ASSERT_TRUE(edited.ok) << edited.error.dump();
  EXPECT_EQ(edited.result, 2);
  struct stat status {};
  ASSERT_EQ(::stat((work_ / "current.svg").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  const std::string capture = captures_ / "shot.png";
  const auto state = module.fetch_state(capture, work_.path());
  ASSERT_TRUE(state.has_value()) << state.error().text();
  EXPECT_TRUE(state->warnings.empty()) << state->warnings.front();
  // The state holds the page size as written in the template, the element count, and the layers in
  // document order with their ids and labels.
  EXPECT_EQ(state->state,
            (json{{"width", "210mm"},
                  {"height", "297mm"},
                  {"element_count", 4},
                  {"layers", {{{"id", "layer1"}, {"label", "Layer 1"}}, {{"id", "shapes"}, {"label", "Shapes"}}}}}));
  EXPECT_EQ(state->screenshot, capture);
  EXPECT_TRUE(read_file(capture).starts_with("\x89PNG\r\n"));
  EXPECT_TRUE(state->app_version.has_value());

  // The next script sees the document as the previous one left it.
  EXPECT_EQ(run_ok(module, "import os\nresult = 'shapes' in open(os.environ['QVT_DOCUMENT']).read()").result, true);
}

// A document that declares an entity is refused, and a cut-off document fails to parse. Either way
// the state is empty and the first warning begins with the reason.
TEST_F(InkscapeModuleTest, ADocumentThatCannotBeReadGivesAnEmptyStateAndAWarning) {
  const std::pair<std::string, std::string> cases[] = {
      {R"(<?xml version="1.0"?>
<!DOCTYPE svg [<!ENTITY big "x">]>
<svg xmlns="http://www.w3.org/2000/svg">&big;</svg>
)",
       "the document was not read: DocumentRefused: the document declares entities"},
      {"<svg", "the document was not read: ExpatError: unclosed token"},
  };
  InkscapeModule module(real_settings());
  for (const auto& [document, warning] : cases) {
    // json(document).dump() turns the document into a quoted string that Python also reads as a
    // string literal.
    const ExecOutcome written =
        run_ok(module, "import os\nopen(os.environ['QVT_DOCUMENT'], 'w').write(" + json(document).dump() + ")");
    ASSERT_TRUE(written.ok) << written.error.dump();
    const auto state = module.fetch_state(captures_ / "shot.png", work_.path());
    ASSERT_TRUE(state.has_value()) << state.error().text();
    EXPECT_EQ(state->state, json::object());
    ASSERT_FALSE(state->warnings.empty());
    EXPECT_TRUE(state->warnings.front().starts_with(warning)) << state->warnings.front();
  }
}

// The python body stands for the state program. If it is killed, the reason is the signal. "[1]"
// is valid JSON but not an object, so it fails with the exit code 0 in the message. Exit code 2
// fails even with "{}". An export failure adds a "no capture:" warning, and a screenshot is
// reported only when inkscape exits with 0.
TEST_F(InkscapeModuleTest, StateProgramAndScreenshotFailuresBecomeWarnings) {
  work_.write("current.svg", std::string(DOCUMENT_TEMPLATE));
  struct Case {
    std::string python_body;
    std::string inkscape;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"kill -9 $$",
       "/bin/false",
       {"the document was not read: the process was ended by signal 9 (SIGKILL)",
        "no capture: inkscape failed, the process exited with code 1"}},
      {"echo '[1]'",
       tools_ / "missing",
       {"the document was not read: the process exited with code 0",
        "no capture: cannot start the process: No such file or directory (os error 2)"}},
      {"echo '{}'; exit 2", "/bin/true", {"the document was not read: the process exited with code 2"}},
  };
  for (const auto& c : cases) {
    InkscapeSettings settings = real_settings();
    settings.python = fake_program(tools_, "python", c.python_body);
    settings.inkscape = c.inkscape;
    InkscapeModule module(std::move(settings));
    const auto state = module.fetch_state(captures_ / "shot.png", work_.path());
    ASSERT_TRUE(state.has_value()) << state.error().text();
    EXPECT_EQ(state->warnings, c.warnings) << c.python_body;
    EXPECT_EQ(state->state, json::object());
    EXPECT_EQ(state->screenshot.has_value(), c.inkscape == "/bin/true");
  }
}

// An export by /usr/bin/inkscape is never reached: the state program exceeds the one-second
// default_timeout_s, and the whole call fails with Timeout instead of giving a warning.
TEST_F(InkscapeModuleTest, AStateProgramPastItsTimeOutIsATimeout) {
  work_.write("current.svg", std::string(DOCUMENT_TEMPLATE));
  InkscapeSettings settings = real_settings();
  settings.python = fake_program(tools_, "python", "exec sleep 30");
  settings.limits.default_timeout_s = 1;
  InkscapeModule module(std::move(settings));
  const auto state = module.fetch_state(captures_ / "shot.png", work_.path());
  ASSERT_FALSE(state.has_value());
  EXPECT_TRUE(state.error().is<ModuleError::Timeout>());
}

using InkscapeModuleDeathTest = InkscapeModuleTest;

// The version probe, the state program and the export know nothing of the
// server's lifeline; each still ends, with the rest of its process group, when
// the server is killed outright while it runs.
TEST_F(InkscapeModuleDeathTest, EveryChildEndsWithAKilledServer) {
  // Forked where it stands, so that the stand-ins write where this test reads.
  GTEST_FLAG_SET(death_test_style, "fast");
  // Without a document, fetch_state would stop before the state program and the export.
  work_.write("current.svg", std::string(DOCUMENT_TEMPLATE));
  const std::string pid_file = tools_ / "pids";
  // $$ is the shell and $! the background sleep. echo ends the pid line with a line feed, which is
  // what the wait loop below looks for.
  const std::string hang = "sleep 60 & echo $$ $! > " + pid_file + "; wait";
  struct Case {
    std::string name;
    std::string python_body;
    std::string inkscape_body;
    bool probe_only;
  };
  const Case cases[] = {
      {"probe", "exit 0", hang, true},
      {"state program", hang, "echo 'Inkscape 9.1'", false},
      {"export", "echo '{}'", "if [ \"$1\" = --version ]; then echo 'Inkscape 9.1'; else " + hang + "; fi", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(pid_file.c_str());
    InkscapeSettings settings = real_settings();
    settings.python = fake_program(tools_, "python", c.python_body);
    settings.inkscape = fake_program(tools_, "inkscape", c.inkscape_body);
    InkscapeModule module(std::move(settings));
    // In the forked child, a detached thread starts the call while the main thread waits up to ten
    // seconds for the pid line and then kills its own process. expect_written_processes_end then
    // checks that both the shell and its sleep are gone.
    EXPECT_EXIT(
        {
          std::thread([&] {
            if (c.probe_only) {
              module.probe();
            } else {
              (void)module.fetch_state(captures_ / "shot.png", work_.path());
            }
          }).detach();
          for (int i = 0; i < 1000 && !read_file(pid_file).ends_with("\n"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          ::kill(::getpid(), SIGKILL);
        },
        testing::KilledBySignal(SIGKILL), "");
    expect_written_processes_end(pid_file);
  }
}

// When python is missing, the run fails with the start error, yet current.svg was already created.
// When current.svg is a link to a file elsewhere, both run_script and fetch_state refuse with the
// same text, and the link's target is never created.
TEST_F(InkscapeModuleTest, FilesThatCannotBeUsedMakeTheModuleUnavailable) {
  InkscapeSettings settings = real_settings();
  settings.python = tools_ / "missing";
  {
    InkscapeModule module(settings);
    const auto outcome = run(module, "print(1)");
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().text(), "cannot start the process: No such file or directory (os error 2)");
    EXPECT_TRUE(fs::exists(work_ / "current.svg"));
  }
  fs::remove(work_ / "current.svg");
  fs::create_symlink(tools_ / "elsewhere.svg", work_ / "current.svg");
  InkscapeModule module(real_settings());
  const auto outcome = run(module, "print(1)");
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().text().starts_with("the working document cannot be used: ")) << outcome.error().text();
  const auto state = module.fetch_state(captures_ / "shot.png", work_.path());
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error().text(), outcome.error().text());
  EXPECT_FALSE(fs::exists(tools_ / "elsewhere.svg"));
}

// Writes "partial" into the file and then reports failure, so a file is present even though the
// write failed. run still checks that script.py is removed afterwards.
class FailingWriter final : public FileWriter {
 public:
  std::expected<void, std::string> replace_private_file(const PrivateDir& dir, std::string_view name,
                                                        std::string_view) const override {
    std::ofstream(dir.path + "/" + std::string(name)) << "partial";
    return std::unexpected(std::string("disk full"));
  }
};

// Throws from the call that creates a file only if it is absent, so an exception escapes from
// inside a module call.
class ThrowingWriter final : public FileWriter {
 public:
  std::expected<void, std::string> create_private_file_if_absent(const PrivateDir&, std::string_view,
                                                                 std::string_view) const override {
    throw std::runtime_error("unexpected");
  }
};

// The writer's message follows the prefix "the script cannot be written: ".
TEST_F(InkscapeModuleTest, AScriptThatCannotBeWrittenIsNotRun) {
  InkscapeSettings settings = real_settings();
  settings.writer = std::make_shared<FailingWriter>();
  InkscapeModule module(std::move(settings));
  const auto outcome = run(module, "print(1)");
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().text(), "the script cannot be written: disk full");
}

// FaultySystemCalls lets 100 bytes through and then fails the write with ENOSPC. The error names
// the write and current.svg, the partial document is removed, and a later fetch_state sees no
// document.
TEST_F(InkscapeModuleTest, ADocumentThatCannotBeWrittenWholeIsNotLeftBehind) {
  InkscapeModule module(real_settings());
  {
    // The disk fills up after the first bytes of the template.
    FaultySystemCalls full({FaultStep::limit(100), FaultStep::fail(ENOSPC)});
    const auto outcome = module.run_script("result = 1", 30, work_.path());
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().text(),
              "the working document cannot be used: " +
                  HubError(HubError::Io{"write", SystemError{ENOSPC}, work_ / "current.svg"}).text());
  }
  // The work directory ends up empty, holding neither the partial document nor script.py.
  EXPECT_EQ(fs::directory_iterator(work_.path()), fs::directory_iterator());
  const auto state = module.fetch_state(captures_ / "shot.png", work_.path());
  ASSERT_TRUE(state.has_value()) << state.error().text();
  EXPECT_EQ(state->warnings, std::vector<std::string>{std::string(NO_DOCUMENT_WARNING)});

  // With space again, the next script gets the whole template.
  EXPECT_EQ(run_ok(module, "result = 1").result, 1);
  // Once the faults are gone, the template is written in full.
  EXPECT_EQ(read_file(work_ / "current.svg"), DOCUMENT_TEMPLATE);
}

// A work directory that a script moves away, putting a link to another
// directory, which holds a "script.py" of its own, in its place.
struct SwappedWorkDir {
  // The work directory is created with mode 0700. elsewhere holds a script.py whose content must
  // never change.
  SwappedWorkDir() {
    EXPECT_EQ(::mkdir(work.c_str(), 0700), 0);
    elsewhere.write("script.py", "not the server's");
  }

  // The script that swaps the directory, then goes on with `then`.
  std::string script(const std::string& then) const {
    // Renames the work directory to work + ".moved", puts a link to elsewhere at its old path, and
    // then runs the rest of the script.
    return "import os, time\nwork = os.environ['QVT_WORK_DIR']\nos.rename(work, work + '.moved')\nos.symlink(" +
           json(elsewhere.path()).dump() + ", work)\n" + then;
  }

  TempDir root;
  const std::string work = root / "work";
  const std::string moved = work + ".moved";
  TempDir elsewhere;
};

// The script file is removed from the directory it was written in, now at moved, while
// elsewhere/script.py, reached through the link at the old path, stays intact. current.svg moved
// with the directory.
TEST_F(InkscapeModuleTest, TheScriptFileIsRemovedFromTheDirectoryItWasWrittenIn) {
  const SwappedWorkDir swapped;
  const auto& [root, work, moved, elsewhere] = swapped;
  InkscapeModule module(real_settings());

  const auto outcome = module.run_script(swapped.script("result = 1\n"), 30, work);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().text();
  EXPECT_EQ(outcome->result, 1);
  EXPECT_EQ(read_file(elsewhere / "script.py"), "not the server's");
  EXPECT_FALSE(fs::exists(moved + "/script.py"));
  EXPECT_TRUE(fs::exists(moved + "/current.svg"));

  // The next call refuses the link in the work directory's place.
  const auto refused = module.run_script("result = 2", 30, work);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().text().starts_with("the working document cannot be used: ")) << refused.error().text();
  EXPECT_EQ(read_file(elsewhere / "script.py"), "not the server's");
}

// disconnect, called while the script waits for moved/go, removes script.py from the moved
// directory and leaves elsewhere untouched. The run itself still completes with ok once go
// appears.
TEST_F(InkscapeModuleTest, TheStopRemovesTheScriptFileFromTheDirectoryItWasWrittenIn) {
  const SwappedWorkDir swapped;
  const auto& [root, work, moved, elsewhere] = swapped;
  InkscapeModule module(real_settings());

  // Starting from Busy means a run that never assigned outcome fails the final check.
  std::expected<ExecOutcome, ModuleError> outcome = std::unexpected(ModuleError::Busy{});
  std::thread runner([&] {
    outcome = module.run_script(swapped.script("while not os.path.exists(work + '.moved/go'):\n    time.sleep(0.01)\n"),
                                20, work);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!fs::is_symlink(work) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(fs::is_symlink(work));
  EXPECT_TRUE(fs::exists(moved + "/script.py"));
  module.disconnect();
  EXPECT_FALSE(fs::exists(moved + "/script.py"));
  EXPECT_EQ(read_file(elsewhere / "script.py"), "not the server's");
  std::ofstream(moved + "/go") << "";  // else the script runs into its time-out
  runner.join();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().text();
  EXPECT_TRUE(outcome->ok) << outcome->error.dump();
  EXPECT_EQ(read_file(elsewhere / "script.py"), "not the server's");
}

// Both calls throw the same exception. Had the first left the module held, the second would report
// Busy instead.
TEST_F(InkscapeModuleTest, ACallThatThrewLeavesTheModuleFree) {
  InkscapeSettings settings = real_settings();
  settings.writer = std::make_shared<ThrowingWriter>();
  InkscapeModule module(std::move(settings));
  EXPECT_THROW((void)module.run_script("print(1)", 30, work_.path()), std::runtime_error);
  EXPECT_THROW((void)module.run_script("print(1)", 30, work_.path()), std::runtime_error);
}

// While the first run holds the module, a second run and fetch_state both get Busy, but probe
// still answers. Afterwards the module runs scripts again.
TEST_F(InkscapeModuleTest, ASecondCallWhileOneRunsIsBusy) {
  InkscapeModule module(real_settings());
  std::expected<ExecOutcome, ModuleError> first = std::unexpected(ModuleError::Busy{});
  std::thread runner([&] { first = module.run_script("import time\ntime.sleep(1.5)\nresult = 1", 30, work_.path()); });
  // "script.py" exists exactly while the run holds the module.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(work_ / "script.py") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto second = module.run_script("result = 2", 30, work_.path());
  const auto state = module.fetch_state(captures_ / "shot.png", work_.path());
  const ModuleStatus status = module.probe();
  runner.join();
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().is<ModuleError::Busy>());
  ASSERT_FALSE(state.has_value());
  EXPECT_TRUE(state.error().is<ModuleError::Busy>());
  EXPECT_TRUE(status.connected);  // probe takes no lock
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->result, 1);
  EXPECT_EQ(run_ok(module, "result = 3").result, 3);
}

// The factory fills in fixed system paths, the passthrough captured from the server's environment,
// the given limits and 2147483648 bytes of address space. It adds nothing to slots.
TEST(MakeInkscapeModule, UsesTheSystemProgramsAndTheLimits) {
  HubLimits limits;
  limits.max_output_bytes = 777;
  limits.default_timeout_s = 12;
  SlotsByPort slots;
  const auto module = make_inkscape_module("inkscape", AppConfig{"inkscape", 1, 2, 3, AppMode::CommandLine, true},
                                           std::string(64, 'a'), limits, slots);
  const auto* inkscape = dynamic_cast<const InkscapeModule*>(module.get());
  ASSERT_NE(inkscape, nullptr);
  const InkscapeSettings& settings = inkscape->settings();
  EXPECT_EQ(settings.python, "/usr/bin/python3");
  EXPECT_EQ(settings.extensions_dir, "/usr/share/inkscape/extensions");
  EXPECT_EQ(settings.inkscape, "/usr/bin/inkscape");
  EXPECT_EQ(settings.env_passthrough, capture_passthrough_env());
  EXPECT_EQ(settings.limits, limits);
  EXPECT_EQ(settings.address_space_bytes, 2147483648u);
  EXPECT_NE(settings.writer, nullptr);
  EXPECT_TRUE(slots.empty());
}

// With only the inkscape entry enabled, the registry holds one entry in CommandLine mode, built as
// an InkscapeModule.
TEST(MakeInkscapeModule, IsTheFactoryOfTheInkscapeEntry) {
  Config config = default_config();
  for (AppConfig& app : config.apps) app.enabled = app.name == "inkscape";
  const AppRegistry registry = build_app_registry(config, std::string(64, 'a'), {}, APP_FACTORIES);
  ASSERT_EQ(registry.size(), 1u);
  EXPECT_EQ(registry[0].mode, AppMode::CommandLine);
  EXPECT_NE(dynamic_cast<const InkscapeModule*>(registry[0].module.get()), nullptr);
}

}  // namespace
