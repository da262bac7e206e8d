/*
 * Checks the texts the module embeds against their source files, then runs the two embedded Python
 * programs through python3 -c and checks what they write. PythonProgramTest gives each test a
 * fresh temporary work directory. Its run method passes the program text, the path of a file in
 * that directory and three limit arguments to run_command, with a 30 s timeout and CAP bytes per
 * stream. run_script and read_document first write that file, then run the prelude or the state
 * script on it. error_report extracts the JSON report that a failing run leaves as the last line
 * of standard error, and exit_code turns the wait status into a plain exit code.
 */
#include "modules/inkscape/inkscape_texts.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "modules/inkscape/run_command.h"

namespace {

namespace fs = std::filesystem;

// Bytes kept per output stream by run_command: 1 << 20 is 1048576.
constexpr std::uint64_t CAP = 1 << 20;

// Reads the whole file as raw bytes; a file that cannot be opened reads as an empty string, which
// then fails the comparison.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Binary mode writes the text byte for byte; the temporary stream is flushed and closed at the end
// of the statement, so the file is complete before any program runs.
void write_file(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// The report at the end of standard error: "\nQVT_ERROR: {json}\n", parsed.
std::optional<nlohmann::json> error_report(const std::string& stderr_text) {
  // The marker includes its leading newline, so the report must start on a line of its own.
  static constexpr std::string_view PREFIX = "\nQVT_ERROR: ";
  // rfind takes the last marker, so earlier text from the script that looks like a report is not
  // picked up.
  const auto at = stderr_text.rfind(PREFIX);
  // The report must be followed by the final newline of standard error.
  if (at == std::string::npos || stderr_text.back() != '\n') return std::nullopt;
  // Example: for "x\nQVT_ERROR: {}\n" (16 bytes), at is 1 and the prefix is 12 bytes, so this
  // takes the 2 bytes "{}" between the prefix and the final newline.
  const auto line = stderr_text.substr(at + PREFIX.size(), stderr_text.size() - at - PREFIX.size() - 1);
  // A newline inside means the marker was not on the last line, so there is no report.
  if (line.find('\n') != std::string::npos) return std::nullopt;
  // Parsing without exceptions: malformed JSON yields a discarded value instead of throwing.
  auto report = nlohmann::json::parse(line, nullptr, false);
  if (report.is_discarded()) return std::nullopt;
  return report;
}

// A run ended by a signal gives -1, which none of the expected codes (0, 1, 3) equals.
int exit_code(const RunOutput& output) { return WIFEXITED(output.status) ? WEXITSTATUS(output.status) : -1; }

// Runs one of the Python programs on a file in a private work directory, the
// way the Inkscape module does.
class PythonProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so afterwards the buffer holds the name of the created
    // directory.
    char dir_template[] = "/tmp/inkscape_texts_test.XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    work_dir_ = dir_template;
  }
  // Removes the directory together with whatever the programs left in it.
  void TearDown() override { fs::remove_all(work_dir_); }

  // The child's argument order is the program text, the file path, then the limits; the work
  // directory is its cwd, and its environment is the empty list in the spec.
  RunOutput run(std::string_view program, const std::string& file, std::vector<std::string> limits) {
    CommandSpec spec{
        "/usr/bin/python3", {"-c", std::string(program), (work_dir_ / file).string()}, work_dir_.string(), {}};
    spec.args.insert(spec.args.end(), limits.begin(), limits.end());
    auto output = run_command(spec, 30, CAP);
    // A run that fails to start or times out is recorded as a failure, and an empty RunOutput is
    // returned so that the caller's checks still run.
    EXPECT_TRUE(output.has_value()) << (output ? "" : output.error().text());
    return output ? *output : RunOutput{};
  }

  // The default limits are CPU seconds, address-space bytes and open descriptors, in the order the
  // prelude applies them, as ScriptRunsUnderTheLimitsWithItsOwnNameAndNamespace shows.
  RunOutput run_script(std::string_view script, std::vector<std::string> limits = {"30", "2147483648", "256"}) {
    write_file(work_dir_ / "script.py", script);
    return run(RUNNER_PRELUDE, "script.py", std::move(limits));
  }

  RunOutput read_document(std::string_view document) {
    write_file(work_dir_ / "current.svg", document);
    // The state script reads current.svg and prints one JSON line that describes it.
    return run(STATE_SCRIPT, "current.svg", {"30", "2147483648", "256"});
  }

  fs::path work_dir_;
};

// Each embedded text must equal the file in the source tree that it is built from, byte for byte.
TEST(InkscapeTexts, EmbeddedTextsAreTheSourceFilesByteForByte) {
  const fs::path dir = fs::path(QUILLMOTE_SOURCE_DIR) / "src/modules/inkscape/embedded";
  EXPECT_EQ(RUNNER_PRELUDE, read_file(dir / "runner_prelude.py"));
  EXPECT_EQ(STATE_SCRIPT, read_file(dir / "state_script.py"));
  EXPECT_EQ(DOCUMENT_TEMPLATE, read_file(dir / "document_template.svg"));
}

TEST(InkscapeTexts, DocumentTemplateIsTheA4PageWithOneLayer) {
  EXPECT_EQ(DOCUMENT_TEMPLATE,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:inkscape=\"http://www.inkscape.org/namespaces/inkscape\""
            " width=\"210mm\" height=\"297mm\" viewBox=\"0 0 210 297\">\n"
            "  <g inkscape:groupmode=\"layer\" id=\"layer1\" inkscape:label=\"Layer 1\"/>\n"
            "</svg>\n");
  // The size pins the exact bytes, including the final newline.
  EXPECT_EQ(DOCUMENT_TEMPLATE.size(), 270u);
}

using RunnerPrelude = PythonProgramTest;

TEST_F(RunnerPrelude, ExceptionIsReportedAfterTheOutputFromTheScriptsOwnFrame) {
  // The script prints to stdout and writes "partial" to stderr without a newline before raising
  // from inside a function.
  const auto output = run_script(
      "import sys\n"
      "print('before')\n"
      "sys.stderr.write('partial')\n"
      "def fail():\n"
      "    raise ValueError('bad value')\n"
      "fail()\n");
  EXPECT_EQ(output.stdout, "before\n");
  EXPECT_EQ(exit_code(output), 1);
  // The report still starts on a fresh line even though "partial" ended without one.
  ASSERT_TRUE(output.stderr.starts_with("partial\nQVT_ERROR: ")) << output.stderr;
  const auto report = error_report(output.stderr);
  ASSERT_TRUE(report) << output.stderr;
  EXPECT_EQ(report->dump(), nlohmann::json({{"type", "ValueError"},
                                            {"message", "bad value"},
                                            {"traceback",
                                             "Traceback (most recent call last):\n"
                                             "  File \"<quillmote>\", line 6, in <module>\n"
                                             "  File \"<quillmote>\", line 5, in fail\n"
                                             "ValueError: bad value\n"}})
                                .dump());
  // Members in the order and with the separators of Python's default encoder.
  EXPECT_NE(output.stderr.find("QVT_ERROR: {\"type\": \"ValueError\", \"message\": \"bad value\", \"traceback\": "),
            std::string::npos);
}

// Every exception, SystemExit and KeyboardInterrupt included, ends with exit code 1 and a report.
// os._exit and a normal end leave standard error empty.
TEST_F(RunnerPrelude, EndingsOfAScript) {
  struct Case {
    std::string script;
    int exit_code;
    std::optional<std::string> type;  // none: no report at all
    std::string message;
  };
  const std::vector<Case> cases = {
      {"import sys\nsys.exit(0)\n", 1, "SystemExit", "0"},
      {"import sys\nsys.exit('gone')\n", 1, "SystemExit", "gone"},
      {"raise KeyboardInterrupt\n", 1, "KeyboardInterrupt", ""},
      {"class E(Exception):\n    def __str__(self):\n        raise RuntimeError\nraise E()\n", 1, "E",
       "<the exception could not be shown>"},
      {"x = = 1\n", 1, "SyntaxError", "invalid syntax (<quillmote>, line 1)"},
      {"raise ValueError('caf\\u00e9')\n", 1, "ValueError", "caf\u00e9"},
      // A lone surrogate, as a file name that is not UTF-8 gives, is no valid JSON text.
      {"raise ValueError('a\\udce9')\n", 1, "ValueError", "a\ufffd\ufffd\ufffd"},
      {"import io, sys\nsys.stdout = io.StringIO()\nsys.stderr = io.StringIO()\nraise OSError('hidden')\n", 1,
       "OSError", "hidden"},
      {"import os\nos._exit(3)\n", 3, std::nullopt, ""},
      {"pass\n", 0, std::nullopt, ""},
  };
  // Each script runs in the same work directory with the default limits.
  for (const auto& c : cases) {
    const auto output = run_script(c.script);
    EXPECT_EQ(exit_code(output), c.exit_code) << c.script;
    // Even the case that swaps sys.stdout and sys.stderr for StringIO objects writes nothing to
    // stdout, while its report still reaches the real stderr.
    EXPECT_EQ(output.stdout, "") << c.script;
    if (!c.type) {
      EXPECT_EQ(output.stderr, "") << c.script;
      continue;
    }
    const auto report = error_report(output.stderr);
    ASSERT_TRUE(report) << c.script << output.stderr;
    EXPECT_EQ((*report)["type"], *c.type) << c.script;
    EXPECT_EQ((*report)["message"], c.message) << c.script;
    // No traceback may show a "<string>" frame, the name Python gives to code run by -c, which
    // here is the prelude itself.
    EXPECT_EQ(report->at("traceback").get<std::string>().find("<string>"), std::string::npos) << c.script;
  }
}

// A global named result is printed as "QVT_RESULT: " plus its JSON as the last line of stdout. A
// newline is added first when the output so far did not end with one. Output that bypassed
// sys.stdout, from os.write or a child process, still comes before it.
TEST_F(RunnerPrelude, ResultIsTheLastLineOfStandardOutputOnALineOfItsOwn) {
  struct Case {
    std::string script;
    std::string stdout;
  };
  const std::vector<Case> cases = {
      {"result = {'b': [1, 2.5, None, True], 'a': 'caf\\u00e9'}\n",
       "QVT_RESULT: {\"b\": [1, 2.5, null, true], \"a\": \"caf\\u00e9\"}\n"},
      {"print('line')\nresult = 7\n", "line\nQVT_RESULT: 7\n"},
      {"print('partial', end='')\nresult = 'x'\n", "partial\nQVT_RESULT: \"x\"\n"},
      {"import sys\nsys.stdout.buffer.write(b'raw')\nresult = None\n", "raw\nQVT_RESULT: null\n"},
      // Output that passes by sys.stdout, unflushed or from another process.
      {"import os\nos.write(1, b'raw')\nresult = 1\n", "raw\nQVT_RESULT: 1\n"},
      {"import sys\nsys.__stdout__.write('raw')\nresult = 2\n", "raw\nQVT_RESULT: 2\n"},
      {"import sys\nsys.stdout = open(1, 'w', closefd=False)\nprint('raw', end='')\nresult = 3\n",
       "raw\nQVT_RESULT: 3\n"},
      {"import subprocess\nsubprocess.run(['/bin/echo', '-n', 'raw'])\nresult = 4\n", "raw\nQVT_RESULT: 4\n"},
      {"import os\nos.write(1, b'line\\n')\nresult = 5\n", "line\nQVT_RESULT: 5\n"},
      // A fork of the script ends the script's text too, but sends no result.
      {"import os\nif os.fork() == 0:\n    print('fork', flush=True)\nelse:\n    os.wait()\nresult = 6\n",
       "fork\nQVT_RESULT: 6\n"},
      {"print('no result')\nvalue = 1\n", "no result\n"},
      {"result = '\\U0001F600'\n", "QVT_RESULT: \"\\ud83d\\ude00\"\n"},
  };
  // Every case must end with exit code 0 and empty stderr; a script with no result gets no
  // QVT_RESULT line.
  for (const auto& c : cases) {
    const auto output = run_script(c.script);
    EXPECT_EQ(output.stdout, c.stdout) << c.script;
    EXPECT_EQ(output.stderr, "") << c.script;
    EXPECT_EQ(exit_code(output), 0) << c.script;
  }
}

// A result that json cannot encode becomes an ordinary report of the script with exit code 1: a
// set, NaN, a self-containing list, or a lone surrogate.
TEST_F(RunnerPrelude, ResultThatJsonCannotEncodeIsTheScriptsError) {
  struct Case {
    std::string script;
    std::string type;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"result = {1, 2}\n", "TypeError", "Object of type set is not JSON serializable"},
      {"result = float('nan')\n", "ValueError", "Out of range float values are not JSON compliant"},
      {"result = []\nresult.append(result)\n", "ValueError", "Circular reference detected"},
      {"result = ['a\\udce9']\n", "UnicodeEncodeError",
       "'utf-8' codec can't encode character '\\udce9' in position 3: surrogates not allowed"},
  };
  for (const auto& c : cases) {
    // "shown" on stdout proves that the script body ran to its end before encoding failed.
    const auto output = run_script("print('shown')\n" + c.script);
    EXPECT_EQ(output.stdout, "shown\n") << c.script;
    EXPECT_EQ(exit_code(output), 1) << c.script;
    const auto report = error_report(output.stderr);
    ASSERT_TRUE(report) << c.script << output.stderr;
    EXPECT_EQ((*report)["type"], c.type) << c.script;
    EXPECT_EQ((*report)["message"], c.message) << c.script;
  }
}

TEST_F(RunnerPrelude, ScriptRunsUnderTheLimitsWithItsOwnNameAndNamespace) {
  // A module in the work directory must not replace the runner's own imports.
  write_file(work_dir_ / "json.py", "raise SystemError('imported from the work directory')\n");
  // Limits of 7 s, 1073741824 bytes and 64 descriptors must come back as both soft and hard
  // limits, with core dumps off. argv holds only the script path, '' is absent from sys.path, and
  // globals hold only __builtins__ and __name__ besides the script's own names.
  const auto output = run_script(
      "import resource, sys\n"
      "for name in ('RLIMIT_CORE', 'RLIMIT_CPU', 'RLIMIT_AS', 'RLIMIT_NOFILE'):\n"
      "    print(name, resource.getrlimit(getattr(resource, name)))\n"
      "print(sys.argv[0].endswith('/script.py'), len(sys.argv), '' in sys.path)\n"
      "print(sorted(k for k in globals() if k not in ('name', 'resource', 'sys')))\n",
      {"7", "1073741824", "64"});
  EXPECT_EQ(output.stdout,
            "RLIMIT_CORE (0, 0)\n"
            "RLIMIT_CPU (7, 7)\n"
            "RLIMIT_AS (1073741824, 1073741824)\n"
            "RLIMIT_NOFILE (64, 64)\n"
            "True 1 False\n"
            "['__builtins__', '__name__']\n");
  EXPECT_EQ(output.stderr, "");
}

// Failures before the script starts exit with code 3 and a LimitError report with an empty
// traceback: a missing script, a non-integer limit, and too few limits.
TEST_F(RunnerPrelude, PreparationFailuresAreLimitErrors) {
  struct Case {
    std::vector<std::string> limits;
    bool script_exists;
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {{"30", "2147483648", "256"}, false, "the process could not be prepared: [Errno 2] No such file"},
      {{"thirty", "2147483648", "256"}, true, "the process could not be prepared: invalid literal for int()"},
      {{"30", "2147483648"}, true, "the process could not be prepared: list index out of range"},
  };
  for (const auto& c : cases) {
    // The missing-script case calls run directly, so no script.py is written.
    const auto output =
        c.script_exists ? run_script("print('never')\n", c.limits) : run(RUNNER_PRELUDE, "missing.py", c.limits);
    EXPECT_EQ(exit_code(output), 3);
    EXPECT_EQ(output.stdout, "");
    const auto report = error_report(output.stderr);
    ASSERT_TRUE(report) << output.stderr;
    EXPECT_EQ((*report)["type"], "LimitError");
    EXPECT_TRUE((*report)["message"].get<std::string>().starts_with(c.message_start)) << (*report)["message"];
    EXPECT_EQ((*report)["traceback"], "");
  }
}

TEST_F(RunnerPrelude, CpuLimitEndsARunawayScriptWithoutAReport) {
  // A busy loop under a 1 s CPU limit.
  const auto output = run_script("while True:\n    pass\n", {"1", "2147483648", "256"});
  // Soft and hard limit are equal, so Linux sends SIGKILL rather than SIGXCPU.
  ASSERT_TRUE(WIFSIGNALED(output.status));
  EXPECT_EQ(WTERMSIG(output.status), SIGKILL);
  // A process that is killed writes no report, so stderr stays empty.
  EXPECT_EQ(output.stderr, "");
}

using StateScript = PythonProgramTest;

// The template has the svg element and one g, so element_count is 2.
TEST_F(StateScript, TemplateDocumentIsDescribed) {
  const auto output = read_document(DOCUMENT_TEMPLATE);
  EXPECT_EQ(output.stdout,
            "{\"width\": \"210mm\", \"height\": \"297mm\", \"element_count\": 2, "
            "\"layers\": [{\"id\": \"layer1\", \"label\": \"Layer 1\"}]}\n");
  EXPECT_EQ(output.stderr, "");
  EXPECT_EQ(exit_code(output), 0);
}

TEST_F(StateScript, LayersAreListedInDocumentOrder) {
  // Element count 7: svg, both nested layers, rect, the plain group, other:g and the unnamespaced
  // g; the comment does not count. Only g in the SVG namespace with the namespaced groupmode
  // 'layer' is listed, nested ones included, and absent attributes become null.
  const auto output = read_document(
      "<svg xmlns='http://www.w3.org/2000/svg' xmlns:inkscape='http://www.inkscape.org/namespaces/inkscape'"
      " xmlns:other='urn:other' width='10'>"
      "<!-- comment --><g inkscape:groupmode='layer' id='outer'>"
      "<g inkscape:groupmode='layer' inkscape:label='Inner'><rect/></g></g>"
      "<g inkscape:groupmode='group' id='plain'/><other:g inkscape:groupmode='layer' id='foreign'/>"
      "<g groupmode='layer' id='no-namespace'/></svg>");
  const auto state = nlohmann::json::parse(output.stdout);
  EXPECT_EQ(state, nlohmann::json::parse(R"({"width": "10", "height": null, "element_count": 7, "layers": [
      {"id": "outer", "label": null}, {"id": null, "label": "Inner"}]})"));
  EXPECT_EQ(exit_code(output), 0);
}

TEST_F(StateScript, RefusedAndBrokenDocumentsAreReported) {
  struct Case {
    std::string document;
    std::string type;
    std::string message;
  };
  // Internal, external, parameter and unparsed entity declarations are all refused the same way;
  // malformed or empty XML reports the parser's ExpatError.
  const std::vector<Case> cases = {
      {"<!DOCTYPE svg [<!ENTITY a 'aaaa'>]><svg>&a;</svg>", "DocumentRefused", "the document declares entities"},
      {"<!DOCTYPE svg [<!ENTITY x SYSTEM 'file:///etc/passwd'>]><svg>&x;</svg>", "DocumentRefused",
       "the document declares entities"},
      {"<!DOCTYPE svg [<!ENTITY % p SYSTEM 'file:///etc/passwd'> %p;]><svg/>", "DocumentRefused",
       "the document declares entities"},
      {"<!DOCTYPE svg [<!ENTITY u SYSTEM 'x' NDATA n>]><svg/>", "DocumentRefused", "the document declares entities"},
      {"<svg><g></svg>", "ExpatError", "mismatched tag: line 1, column 10"},
      {"", "ExpatError", "no element found: line 1, column 0"},
  };
  for (const auto& c : cases) {
    const auto output = read_document(c.document);
    // Both kinds exit with code 1 and print nothing to stdout.
    EXPECT_EQ(exit_code(output), 1) << c.document;
    EXPECT_EQ(output.stdout, "") << c.document;
    const auto report = error_report(output.stderr);
    ASSERT_TRUE(report) << c.document << output.stderr;
    // Both sides are nlohmann objects, whose keys dump in sorted order, so this compares members
    // and not their order on stderr.
    EXPECT_EQ(report->dump(), nlohmann::json({{"message", c.message}, {"traceback", ""}, {"type", c.type}}).dump())
        << c.document;
  }
}

TEST_F(StateScript, MissingDocumentIsAPreparationFailure) {
  // No current.svg is written, so opening it fails during preparation and the run exits with code
  // 3.
  const auto output = run(STATE_SCRIPT, "current.svg", {"30", "2147483648", "256"});
  EXPECT_EQ(exit_code(output), 3);
  const auto report = error_report(output.stderr);
  ASSERT_TRUE(report) << output.stderr;
  EXPECT_EQ((*report)["type"], "LimitError");
}

}  // namespace
