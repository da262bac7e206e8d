#pragma once
// Taking apart what the Inkscape module's children write: the result line at
// the end of standard output, the error report at the end of standard error,
// the wait status and the version banner.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

inline constexpr std::string_view RESULT_PREFIX = "QVT_RESULT: ";
inline constexpr std::string_view ERROR_PREFIX = "QVT_ERROR: ";

struct ResultSplit {
  std::string text;       // standard output without the result line
  nlohmann::json result;  // null without a result line
};

// A last line (ignoring one final line feed) "QVT_RESULT: " + JSON is the
// result and is cut off with its line feed; anything else leaves the text
// whole and the result null. When bytes of the stream were dropped
// (`dropped`), no line is the result: the last kept line need not be the last
// line written, nor whole.
ResultSplit split_result_line(std::string text, bool dropped);

struct ErrorSplit {
  std::string text;                     // standard error without the report
  std::optional<nlohmann::json> error;  // {"message", "traceback", "type"}, all strings
};

// A last line (ignoring one final line feed) "QVT_ERROR: " + JSON object is
// the report; it is cut off together with the line feed that precedes it.
ErrorSplit split_error_report(std::string text);

// How a child ended, from its wait status.
std::string exit_status_text(int status);

// The second word of the first line whose first word is "Inkscape".
std::optional<std::string> version_from_banner(std::string_view text);
