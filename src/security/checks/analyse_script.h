#pragma once
// The analysis of one script: token pre-pass within its budgets, parse,
// binding pass, node checks, report.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "python/flatten.h"
#include "python/syntax_tree.h"
#include "python/token.h"
#include "security/resolution/analysis_state.h"
#include "security/tables/analysis_report.h"
#include "security/tables/guard_context.h"

inline constexpr std::uint64_t MAX_BRACKET_DEPTH = 200;
// Stack that must remain for the parse to run on the current stack.
inline constexpr std::size_t PARSE_RED_ZONE = 100 * 1024;
// The fresh stack used otherwise. The parser bounds its recursion to a few
// MiB whatever the script, so the segment is as large as the guard thread's
// own base stack.
inline constexpr std::size_t PARSE_STACK_SEGMENT = 16 * 1024 * 1024;

// Also the finding of an analysis that ended abnormally on the guard thread.
inline constexpr std::string_view ANALYSIS_FAILED = "analysis failed";
inline constexpr std::string_view ANALYSIS_DID_NOT_FINISH = "analysis did not finish";
inline constexpr std::string_view NESTING_TOO_DEEP = "nesting too deep to analyse";
inline constexpr std::string_view RESOLUTION_TOO_COMPLEX = "name resolution too complex to analyse";
inline constexpr std::string_view SYNTAX_ERROR_WARNING = "syntax error not analysed";

// Never fails: every limit becomes a finding, a syntax error a warning.
AnalysisReport analyse_script(std::string_view script, const GuardContext& context);

// Tokens the pre-pass may read: 2 × length + 1024, saturating.
std::uint64_t token_budget(std::size_t script_bytes);

// The limit finding's text when the script's token stream exceeds its budget
// or its brackets nest deeper than MAX_BRACKET_DEPTH; none when the script may
// be parsed.
std::optional<std::string_view> token_prepass(std::string_view script);

// The pre-pass over any token source (`next()` yields the next token): every
// token before the end of input takes one unit of `budget`, and the analysis
// ends when none is left.
template <typename NextToken>
std::optional<std::string_view> scan_tokens(std::uint64_t budget, NextToken&& next) {
  std::uint64_t depth = 0;
  std::uint64_t max_depth = 0;
  while (true) {
    const python::Token token = next();
    if (token.kind == python::TokenKind::EndOfInput) break;
    if (python::is_opening_bracket(token.kind)) {
      ++depth;
      if (depth > max_depth) max_depth = depth;
    } else if (python::is_closing_bracket(token.kind) && depth > 0) {
      --depth;  // an unmatched closer never makes the depth negative
    }
    if (budget == 0 || --budget == 0) return ANALYSIS_DID_NOT_FINISH;
  }
  if (max_depth > MAX_BRACKET_DEPTH) return NESTING_TOO_DEEP;
  return std::nullopt;
}

// Records what each name is bound to (imports, assignments, binding counts,
// star imports), going through the flattened list in its order.
void record_bindings(AnalysisState& state, std::span<const python::FlatNode> nodes);
