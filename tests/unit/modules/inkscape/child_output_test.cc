/*
 * Tests the helpers that read a child process's output and exit. split_result_line takes a
 * trailing "QVT_RESULT: " JSON line out of stdout. split_error_report takes a trailing "QVT_ERROR:
 * " object out of stderr. exit_status_text turns a wait status into a sentence, and
 * version_from_banner reads the version from the program's banner text. Each test walks a table of
 * cases through one function and prints the input on a mismatch.
 */
#include "modules/inkscape/child_output.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using nlohmann::json;

// One case for split_result_line: the whole output, the text expected once a result line is taken
// out, and the expected result, which is null when no line was taken.
struct ResultCase {
  std::string output;
  std::string text;
  json result;
};

// Every case runs both with and without dropped bytes, so the failure message names the input and
// which of the two runs failed.
void expect_split(const ResultCase& c, bool dropped) {
  const ResultSplit split = split_result_line(c.output, dropped);
  EXPECT_EQ(split.text, c.text) << c.output << (dropped ? " (dropped)" : "");
  EXPECT_EQ(split.result, c.result) << c.output << (dropped ? " (dropped)" : "");
}

// Once bytes of the stream were dropped, the text stays whole and nothing is
// a result.
void expect_no_result_once_dropped(const ResultCase& c) { expect_split(ResultCase{c.output, c.output, nullptr}, true); }

// A line counts only if it is the very last line and starts at column zero with "QVT_RESULT: ",
// space included, followed by valid JSON. It then leaves the text together with its "\n" or
// "\r\n". A trailing empty line, as in "QVT_RESULT: 1\n\n", makes the empty line the last one, so
// nothing is taken. A lone surrogate escape is invalid JSON and is refused.
TEST(SplitResultLine, TakesOnlyAJsonLastLine) {
  const ResultCase cases[] = {
      {"hello\nQVT_RESULT: {\"a\": [1, 2]}\n", "hello\n", json{{"a", {1, 2}}}},
      {"QVT_RESULT: 7\n", "", 7},
      {"QVT_RESULT: null\n", "", nullptr},
      {"a\n\nQVT_RESULT: \"x\"\n", "a\n\n", "x"},
      {"a\r\nQVT_RESULT: true\r\n", "a\r\n", true},
      // Not JSON, not the last line, or not at the start of the line.
      {"hello\nQVT_RESULT: not json\n", "hello\nQVT_RESULT: not json\n", nullptr},
      {"QVT_RESULT: {\"a\": 1}\nmore\n", "QVT_RESULT: {\"a\": 1}\nmore\n", nullptr},
      {"QVT_RESULT: 1\n\n", "QVT_RESULT: 1\n\n", nullptr},
      {"say QVT_RESULT: 1\n", "say QVT_RESULT: 1\n", nullptr},
      {"QVT_RESULT: ", "QVT_RESULT: ", nullptr},
      {"QVT_RESULT:1", "QVT_RESULT:1", nullptr},
      {"QVT_RESULT: \"\\ud800\"", "QVT_RESULT: \"\\ud800\"", nullptr},  // lone surrogate
      {"", "", nullptr},
      {"\n", "\n", nullptr},
  };
  // The dropped run expects the output back unchanged and a null result for every case, including
  // the ones that parse.
  for (const auto& c : cases) {
    expect_split(c, false);
    expect_no_result_once_dropped(c);
  }
}

// Without dropped bytes, a final line that ends without a line feed, or with only "\r", is still
// taken whole.
TEST(SplitResultLine, ALastLineWithoutItsLineFeedCountsUnlessBytesWereDropped) {
  const ResultCase cases[] = {
      {"QVT_RESULT: 5", "", 5},
      {"hello\nQVT_RESULT: {\"a\": 1}", "hello\n", json{{"a", 1}}},
      {"bbb\nQVT_RESULT: 123", "bbb\n", 123},
      {"QVT_RESULT: 7\r", "", 7},
  };
  for (const auto& c : cases) {
    expect_split(c, false);
    // A cut line may have lost the end of its value.
    expect_no_result_once_dropped(c);
    // A whole line does not count either: the dropped bytes came after it,
    // so it was not the last line written.
    expect_split(ResultCase{c.output + "\n", c.text, c.result}, false);
    // expect_no_result_once_dropped reads only the output field, so the empty text and null given
    // here are ignored; the text expected is the output with its added line feed.
    expect_no_result_once_dropped(ResultCase{c.output + "\n", "", nullptr});
  }
}

// The output is 100,000 opening brackets followed by as many closing ones, 200,012 bytes in all.
// The test passes only if the parser returns an array rather than failing on the depth.
TEST(SplitResultLine, DeepNestingIsParsedWithoutCrashing) {
  const std::size_t depth = 100000;
  const ResultSplit split =
      split_result_line("QVT_RESULT: " + std::string(depth, '[') + std::string(depth, ']'), false);
  EXPECT_TRUE(split.result.is_array());
  EXPECT_EQ(split.text, "");
}

// One case for split_error_report: the stderr text, the text left once a report is taken, and the
// normalized report, or nullopt when none is taken.
struct ReportCase {
  std::string stderr_text;
  std::string text;
  std::optional<json> error;
};

// A report takes the line feed before it along with its own line. "warn\n\n" therefore keeps
// "warn\n", and "warn\n" keeps "warn". The report is always normalized to exactly type, message
// and traceback, each a string, with "" for a member that is missing or not a string.
TEST(SplitErrorReport, TakesTheLastLineReportWithItsLeadingLineFeed) {
  const ReportCase cases[] = {
      {"warn\n\nQVT_ERROR: {\"type\": \"ValueError\", \"message\": \"bad\", \"traceback\": \"T\"}\n", "warn\n",
       json{{"type", "ValueError"}, {"message", "bad"}, {"traceback", "T"}}},
      {"warn\nQVT_ERROR: {\"type\": \"E\", \"message\": \"m\", \"traceback\": \"\"}\n", "warn",
       json{{"type", "E"}, {"message", "m"}, {"traceback", ""}}},
      {"\nQVT_ERROR: {\"type\": \"E\"}", "", json{{"type", "E"}, {"message", ""}, {"traceback", ""}}},
      // Members that are not strings become empty; unknown members are dropped.
      {"QVT_ERROR: {\"type\": 1, \"message\": null, \"traceback\": [], \"extra\": \"x\"}\n", "",
       json{{"type", ""}, {"message", ""}, {"traceback", ""}}},
      {"QVT_ERROR: {}", "", json{{"type", ""}, {"message", ""}, {"traceback", ""}}},
      // Not an object, not JSON, not the last line.
      {"QVT_ERROR: [1]\n", "QVT_ERROR: [1]\n", std::nullopt},
      {"QVT_ERROR: {oops\n", "QVT_ERROR: {oops\n", std::nullopt},
      {"QVT_ERROR: {}\nlater\n", "QVT_ERROR: {}\nlater\n", std::nullopt},
      {"QVT_ERROR: ", "QVT_ERROR: ", std::nullopt},
      {"plain error\n", "plain error\n", std::nullopt},
  };
  for (const auto& c : cases) {
    const ErrorSplit split = split_error_report(c.stderr_text);
    EXPECT_EQ(split.text, c.text) << c.stderr_text;
    EXPECT_EQ(split.error, c.error) << c.stderr_text;
  }
}

// These are wait statuses. A status whose low seven bits are zero is an exit, with the code in
// bits 8 to 15; 3 << 8 is code 3. Any other low value except 0x7f is the signal number, and 0x80,
// the core-dump flag, is ignored. A low byte of 0x7f is a stopped process, which has no exit code.
// Only some signals get a name; 1 and 7 show the number alone.
TEST(ExitStatusText, NamesExitCodesAndSignals) {
  const std::pair<int, std::string> cases[] = {
      {0, "the process exited with code 0"},
      {3 << 8, "the process exited with code 3"},
      {255 << 8, "the process exited with code 255"},
      {6, "the process was ended by signal 6 (SIGABRT)"},
      {7, "the process was ended by signal 7"},
      {9, "the process was ended by signal 9 (SIGKILL)"},
      {9 | 0x80, "the process was ended by signal 9 (SIGKILL)"},  // with a core dump
      {11, "the process was ended by signal 11 (SIGSEGV)"},
      {15, "the process was ended by signal 15 (SIGTERM)"},
      {24, "the process was ended by signal 24 (SIGXCPU)"},
      {25, "the process was ended by signal 25 (SIGXFSZ)"},
      {1, "the process was ended by signal 1"},
      {0x7f | (19 << 8), "the process ended without an exit code"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(exit_status_text(status), text) << status;
}

// Lines are scanned in order. The first line whose first word is exactly "Inkscape",
// case-sensitive, and which has a second word gives that second word. Words may be split by ASCII
// or Unicode spaces, and leading blanks are skipped.
TEST(VersionFromBanner, TakesTheWordAfterInkscape) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Inkscape 1.2.2 (b0a8486541, 2022-12-01)\n", "1.2.2"},
      {"Inkscape 1.4\r\n", "1.4"},
      {"warning: something\nInkscape 1.3 (x)\nInkscape 9\n", "1.3"},
      {"  Inkscape\t1.0  ", "1.0"},
      {"Inkscape\xc2\xa0"
       "1.1",
       "1.1"},  // no-break space
      {"\xe3\x80\x80Inkscape\xe2\x80\x83"
       "1.5",
       "1.5"},                          // ideographic space, em space
      {"Inkscape\nInkscape 2\n", "2"},  // a line without a second word is skipped
      {"inkscape 1.0\n", std::nullopt},
      {"InkscapeX 1.0\n", std::nullopt},
      {"The Inkscape 1.0\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [banner, version] : cases) EXPECT_EQ(version_from_banner(banner), version) << banner;
}

}  // namespace
