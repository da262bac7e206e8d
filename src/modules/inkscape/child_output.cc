/*
 * Cuts the protocol lines that the children print off the end of their output and parses them as
 * JSON, turns a wait status into a sentence, and picks a version out of a banner. Both splitters
 * look only at the last line, which last_line finds after setting one final line feed aside. They
 * leave the text whole when that line lacks its prefix or does not parse.
 */
#include "modules/inkscape/child_output.h"

#include <array>
#include <utility>

namespace {

// Where the last line starts, ignoring one final line feed.
std::size_t last_line_start(std::string_view text) {
  // Example: "a\nb\n" becomes "a\nb", whose last feed is at index 1, so the last line starts at 2;
  // a text without any feed starts at 0.
  std::string_view body = text;
  if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  const std::size_t feed = body.rfind('\n');
  return feed == std::string_view::npos ? 0 : feed + 1;
}

// The last line without its final line feed, and where it starts.
std::pair<std::string_view, std::size_t> last_line(std::string_view text) {
  const std::size_t start = last_line_start(text);
  std::string_view line = text.substr(start);
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return {line, start};
}

std::string string_member(const nlohmann::json& object, const char* name) {
  const auto member = object.find(name);
  if (member == object.end() || !member->is_string()) return "";
  return member->get<std::string>();
}

// Length of the Unicode white-space character at `at`, or 0.
std::size_t white_space_length(std::string_view text, std::size_t at) {
  // Bytes past the end read as 0, which matches none of the tests below, so a sequence cut short
  // at the end of the text counts as no white space.
  const auto byte = [&](std::size_t i) -> unsigned {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u;
  };
  const unsigned first = byte(0);
  // ASCII space, and tab through carriage return.
  if (first == ' ' || (first >= 0x09 && first <= 0x0d)) return 1;
  if (first == 0xc2 && (byte(1) == 0x85 || byte(1) == 0xa0)) return 2;
  if (first == 0xe1 && byte(1) == 0x9a && byte(2) == 0x80) return 3;  // U+1680
  if (first == 0xe2 && byte(1) == 0x80) {
    const unsigned last = byte(2);
    // U+2000 to U+200A, U+2028, U+2029, U+202F
    if ((last >= 0x80 && last <= 0x8a) || last == 0xa8 || last == 0xa9 || last == 0xaf) return 3;
  }
  if (first == 0xe2 && byte(1) == 0x81 && byte(2) == 0x9f) return 3;  // U+205F
  if (first == 0xe3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;  // U+3000
  return 0;
}

// The first two words of a line, split at Unicode white space.
std::array<std::string_view, 2> first_two_words(std::string_view line) {
  std::array<std::string_view, 2> words;
  std::size_t at = 0;
  // Each word first skips the white space before it, then takes the run up to the next white
  // space; a line with fewer words leaves the rest empty.
  for (auto& word : words) {
    while (at < line.size()) {
      const std::size_t space = white_space_length(line, at);
      if (space == 0) break;
      at += space;
    }
    const std::size_t start = at;
    while (at < line.size() && white_space_length(line, at) == 0) ++at;
    word = line.substr(start, at - start);
  }
  return words;
}

// Signals that are not listed add no name to the message.
std::string_view signal_name(int signal) {
  switch (signal) {
    case 6: return " (SIGABRT)";
    case 9: return " (SIGKILL)";
    case 11: return " (SIGSEGV)";
    case 15: return " (SIGTERM)";
    case 24: return " (SIGXCPU)";
    case 25: return " (SIGXFSZ)";
    default: return "";
  }
}

}  // namespace

ResultSplit split_result_line(std::string text, bool dropped) {
  if (dropped) return ResultSplit{std::move(text), nullptr};
  const auto [line, start] = last_line(text);
  if (line.starts_with(RESULT_PREFIX)) {
    // Parsing without exceptions marks bad JSON as discarded, and such a line stays in the text.
    nlohmann::json value = nlohmann::json::parse(line.substr(RESULT_PREFIX.size()), nullptr, false);
    if (!value.is_discarded()) {
      // line is a view into text, so the cut comes only after parsing. The feed before the line is
      // kept: "hi\nQVT_RESULT: 5\n" leaves "hi\n" and the result 5.
      text.resize(start);
      return ResultSplit{std::move(text), std::move(value)};
    }
  }
  return ResultSplit{std::move(text), nullptr};
}

ErrorSplit split_error_report(std::string text) {
  const auto [line, start] = last_line(text);
  if (line.starts_with(ERROR_PREFIX)) {
    const nlohmann::json report = nlohmann::json::parse(line.substr(ERROR_PREFIX.size()), nullptr, false);
    // A report that parses to anything but an object, such as an array, leaves the text whole;
    // missing or non-string members become empty texts.
    if (report.is_object()) {
      nlohmann::json error = {{"type", string_member(report, "type")},
                              {"message", string_member(report, "message")},
                              {"traceback", string_member(report, "traceback")}};
      text.resize(start);
      // Unlike the result line, the feed before the report is removed as well: "warn\nQVT_ERROR:
      // {}\n" leaves "warn".
      if (!text.empty() && text.back() == '\n') text.pop_back();
      return ErrorSplit{std::move(text), std::move(error)};
    }
  }
  return ErrorSplit{std::move(text), std::nullopt};
}

std::string exit_status_text(int status) {
  // The low seven bits hold the signal, and 0x7f there is a status without an exit code. Example:
  // status 256 has low bits 0 and gives exit code 1; status 9 gives signal 9 (SIGKILL).
  const int low = status & 0x7f;
  if (low == 0x7f) return "the process ended without an exit code";
  if (low != 0) return "the process was ended by signal " + std::to_string(low) + std::string(signal_name(low));
  return "the process exited with code " + std::to_string((status >> 8) & 0xff);
}

std::optional<std::string> version_from_banner(std::string_view text) {
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    text = feed == std::string_view::npos ? std::string_view{} : text.substr(feed + 1);
    // A carriage return is dropped only from lines ended by a feed; an unterminated last line
    // keeps it.
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    const auto [first, second] = first_two_words(line);
    // Example: " Inkscape 1.2 (abc)" yields "1.2"; a line holding only "Inkscape" is skipped and
    // the search goes on.
    if (first == "Inkscape" && !second.empty()) return std::string(second);
  }
  return std::nullopt;
}
