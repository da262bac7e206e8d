/*
 * Pulls the literal attribute name out of a call with two or more arguments, and checks on its own
 * whether the callee resolves to getattr.
 */
#include "security/literal_getattr.h"

#include <algorithm>

#include "security/name_resolution.h"

std::optional<std::string> literal_getattr_name(const python::Call& call) {
  const auto& args = call.args();
  if (args.size() < 2) return std::nullopt;
  if (args[0]->kind == python::NodeKind::Starred || args[1]->kind == python::NodeKind::Starred) return std::nullopt;
  return string_literal_value(*args[1]);
}

bool calls_getattr(AnalysisState& state, const python::Call& call) {
  VisitingList visiting;
  // A fresh visiting list at depth 0; one candidate named getattr among several is enough.
  const CandidateList callees = resolve_expr_names(state, *call.func, 0, visiting);
  return std::find(callees.begin(), callees.end(), "getattr") != callees.end();
}
