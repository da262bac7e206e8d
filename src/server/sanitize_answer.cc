/*
 * Sanitises an answer tree in one recursive walk that shares a SanitizeWalk. Its redactor, built
 * once per answer, and its limit apply to every string value and object key, and its flag records
 * whether any text was cut. SecretRedactor folds ASCII letters and uses a prefix table, so each
 * redact pass scans a text once. sanitize_answer requires an object at the top and marks it
 * truncated after the walk.
 */
#include "server/sanitize_answer.h"

#include <utility>

namespace {

// Only A to Z fold; bytes of multibyte UTF-8 characters are left unchanged.
char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

// For the secret "abab" the table becomes 0, 0, 1, 2, since "ab" is the longest proper prefix of
// "abab" that is also its suffix.
SecretRedactor::SecretRedactor(std::string_view secret) : fallback_(secret.size(), 0) {
  folded_secret_.reserve(secret.size());
  for (char c : secret) folded_secret_.push_back(fold_ascii(c));
  // Knuth-Morris-Pratt failure table over the folded secret.
  std::size_t border = 0;
  for (std::size_t i = 1; i < folded_secret_.size(); ++i) {
    while (border > 0 && folded_secret_[i] != folded_secret_[border]) border = fallback_[border - 1];
    if (folded_secret_[i] == folded_secret_[border]) ++border;
    fallback_[i] = border;
  }
}

std::string SecretRedactor::redact(std::string_view text) const {
  const std::size_t length = folded_secret_.size();
  // An empty secret, or a text shorter than the secret, returns the text unchanged.
  if (length == 0 || text.size() < length) return std::string(text);
  std::string result;
  result.reserve(text.size());
  std::size_t copied = 0;
  std::size_t matched = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = fold_ascii(text[i]);
    while (matched > 0 && c != folded_secret_[matched]) matched = fallback_[matched - 1];
    if (c == folded_secret_[matched]) ++matched;
    if (matched == length) {
      // For example, the secret "abab" in "xABABy" completes at i = 4, so start = 1. "x" is
      // copied, then the marker, and the trailing "y" gives "x[redacted]y".
      const std::size_t start = i + 1 - length;
      result.append(text.substr(copied, start - copied));
      result.append(REDACTED_TEXT);
      copied = i + 1;
      matched = 0;  // occurrences do not overlap
    }
  }
  result.append(text.substr(copied));
  return result;
}

std::string redact_secret(std::string_view text, std::string_view secret) {
  return SecretRedactor(secret).redact(text);
}

std::expected<std::string, ServerError> sanitize_text(SanitizeWalk& walk, std::string_view text) {
  std::string redacted = walk.redactor.redact(text);
  if (redacted.size() > walk.limit) {
    if (walk.limit < TRUNCATED_TEXT.size()) return std::unexpected(ServerError::LimitBelowMarker{walk.limit});
    // With limit 20 and the 11-byte marker, 9 bytes are kept. If byte 9 continues a UTF-8
    // character, the cut steps back to that character's lead byte, so no partial character
    // remains.
    std::size_t keep = walk.limit - TRUNCATED_TEXT.size();
    while (keep > 0 && is_continuation_byte(redacted[keep])) --keep;
    redacted.resize(keep);
    redacted.append(TRUNCATED_TEXT);
    walk.truncated = true;
  }
  // A cut can join the text before it with the marker; redact once more.
  return walk.redactor.redact(redacted);
}

std::expected<nlohmann::json, ServerError> sanitize_value(SanitizeWalk& walk, nlohmann::json& value,
                                                          std::size_t depth) {
  // Past 64 levels, a whole subtree is replaced by the marker string rather than refused.
  if (depth > MAX_SANITIZE_DEPTH) return nlohmann::json(NESTED_TOO_DEEP_TEXT);
  if (value.is_string()) {
    auto text = sanitize_text(walk, value.get_ref<const std::string&>());
    if (!text) return std::unexpected(std::move(text.error()));
    return nlohmann::json(std::move(*text));
  }
  if (value.is_array()) {
    nlohmann::json result = nlohmann::json::array();
    auto& elements = value.get_ref<nlohmann::json::array_t&>();
    auto& out = result.get_ref<nlohmann::json::array_t&>();
    out.reserve(elements.size());
    for (auto& element : elements) {
      auto clean = sanitize_value(walk, element, depth + 1);
      if (!clean) return std::unexpected(std::move(clean.error()));
      out.push_back(std::move(*clean));
    }
    return result;
  }
  if (value.is_object()) {
    nlohmann::json result = nlohmann::json::object();
    auto& out = result.get_ref<nlohmann::json::object_t&>();
    for (auto& [key, member] : value.get_ref<nlohmann::json::object_t&>()) {
      // Keys are redacted and cut under the same limit as values, and a cut key also sets the
      // truncated flag.
      auto clean_key = sanitize_text(walk, key);
      if (!clean_key) return std::unexpected(std::move(clean_key.error()));
      auto clean_value = sanitize_value(walk, member, depth + 1);
      if (!clean_value) return std::unexpected(std::move(clean_value.error()));
      // Keys are met in ascending order; a later key that sanitises to an
      // earlier one replaces it.
      out.insert_or_assign(std::move(*clean_key), std::move(*clean_value));
    }
    return result;
  }
  return std::move(value);
}

std::expected<nlohmann::json, OutputError> sanitize_answer(nlohmann::json value, std::string_view secret,
                                                           std::uint64_t limit) {
  if (!value.is_object()) return std::unexpected(OutputError::NotObject{});
  SanitizeWalk walk{SecretRedactor(secret), limit};
  auto clean = sanitize_value(walk, value, 0);
  if (!clean) return std::unexpected(OutputError::Bound{std::move(clean.error())});
  // The flag is written on the top-level object and replaces any truncated member the answer
  // already had.
  if (walk.truncated) (*clean)["truncated"] = true;
  return std::move(*clean);
}
