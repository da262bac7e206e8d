#pragma once
// Makes a JSON answer safe to hand out: the secret never occurs in it in any
// letter case (values and keys), no text is longer than the limit, and
// nothing nests deeper than MAX_SANITIZE_DEPTH.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/hub_error.h"
#include "server/server_error.h"

inline constexpr std::size_t MAX_SANITIZE_DEPTH = 64;
inline constexpr std::string_view REDACTED_TEXT = "[redacted]";
inline constexpr std::string_view TRUNCATED_TEXT = "[truncated]";
inline constexpr std::string_view NESTED_TOO_DEEP_TEXT = "[nested too deep]";

// Finds the secret case-insensitively (ASCII letters only) in linear time, so
// megabyte texts cost no more than a few passes over their bytes.
class SecretRedactor {
 public:
  explicit SecretRedactor(std::string_view secret);

  // The text with every non-overlapping occurrence, leftmost first, replaced
  // by REDACTED_TEXT; the bytes outside the occurrences keep their case.
  std::string redact(std::string_view text) const;

 private:
  std::string folded_secret_;
  std::vector<std::size_t> fallback_;  // longest proper border of each prefix
};

std::string redact_secret(std::string_view text, std::string_view secret);

struct SanitizeWalk {
  SecretRedactor redactor;
  std::uint64_t limit;
  bool truncated = false;
};

// Redacts, then cuts a text longer than the limit on a character boundary and
// ends it with TRUNCATED_TEXT, then redacts again.
std::expected<std::string, ServerError> sanitize_text(SanitizeWalk& walk, std::string_view text);

// Consumes `value` and returns its sanitised copy.
std::expected<nlohmann::json, ServerError> sanitize_value(SanitizeWalk& walk, nlohmann::json& value, std::size_t depth);

// Sanitises a whole answer object; adds "truncated": true when any text was cut.
std::expected<nlohmann::json, OutputError> sanitize_answer(nlohmann::json value, std::string_view secret,
                                                           std::uint64_t limit);
