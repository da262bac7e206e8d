/*
 * Builds the refusal text: a header, one line per listed finding with its code, name, line and
 * message, a count of the findings left out, and the advice.
 */
#include "security/tables/guard_refusal_message.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

namespace {

constexpr std::string_view REFUSAL_HEADER = "Script refused by the safety guard before reaching the application:";
constexpr std::string_view REFUSAL_ADVICE =
    "The guard is a safety net, not a sandbox. Write files under QVT_WORK_DIR or a directory listed in "
    "extra_write_roots. To allow these constructs the operator sets allow_dangerous_scripts = true in the "
    "[security] section of config.toml; the audit log then records guard: bypassed.";

std::string line_part(std::uint64_t line) { return line == 0 ? std::string() : fmt::format(" at line {}", line); }

}  // namespace

std::string guard_refusal_message(const std::vector<Finding>& findings) {
  std::string text(REFUSAL_HEADER);
  const std::size_t listed = std::min(findings.size(), MAX_LISTED_FINDINGS);
  for (std::size_t i = 0; i < listed; ++i) {
    const Finding& finding = findings[i];
    text += fmt::format("\n  {} ({}){}: {}", guard_category_code(finding.category),
                        guard_category_name(finding.category), line_part(finding.line), finding.message);
  }
  // With 12 findings, the first ten in vector order are listed and this line adds "... and 2
  // more".
  if (findings.size() > MAX_LISTED_FINDINGS) {
    text += fmt::format("\n  ... and {} more", findings.size() - MAX_LISTED_FINDINGS);
  }
  // The advice follows one line feed, and nothing follows the advice.
  text += '\n';
  text += REFUSAL_ADVICE;
  return text;
}
