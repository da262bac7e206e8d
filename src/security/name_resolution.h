#pragma once
// Turns expressions into the dotted names they may denote (candidates) by
// following the script's imports, assignments, star imports and getattr calls
// with literal attribute names. Every step is paid from the state's budget,
// recursion stops beyond MAX_RESOLUTION_DEPTH (setting overflow, since what
// lies deeper is unknown), and top-level results are cached per (name, depth).
#include <cstdint>
#include <string_view>
#include <vector>

#include "python/syntax_tree.h"
#include "security/analysis_state.h"

inline constexpr std::uint64_t MAX_RESOLUTION_DEPTH = 12;

// Names whose assigned values are being resolved further up: only detects
// cycles of assignments.
using VisitingList = std::vector<std::string_view>;

CandidateList resolve_expr_names(AnalysisState& state, const python::Node& expr, std::uint64_t depth,
                                 VisitingList& visiting);
CandidateList resolve_name_cached(AnalysisState& state, std::string_view name, std::uint64_t depth,
                                  VisitingList& visiting);
CandidateList resolve_name(AnalysisState& state, std::string_view name, std::uint64_t depth, VisitingList& visiting);

// getattr(obj, "literal") resolves to the candidates of obj followed by the
// attribute, for every call whose callee resolves to the builtin getattr; a
// computed attribute on a guarded module only warns.
CandidateList resolve_getattr(AnalysisState& state, const python::Call& call, std::uint64_t depth,
                              VisitingList& visiting);

// Each candidate followed by "." and the attribute, builtins prefix stripped.
CandidateList append_attribute(CandidateList candidates, std::string_view attribute);
CandidateList getattr_candidates(CandidateList candidates, std::string_view attribute);

// Whether some candidate is a refused name or the root of a refused family.
bool any_guarded_module(const CandidateList& candidates);

// The value of a string literal (parts of an implicit concatenation joined),
// also of an f-string without replacement fields; none for anything else.
std::optional<std::string> string_literal_value(const python::Node& node);
