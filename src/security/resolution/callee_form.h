#pragma once
// The cheap test of form that comes before resolving a callee: only a callee
// whose spelling may lead to one of the names asked about is resolved, so
// that ordinary calls cost no resolution.
#include <span>
#include <string_view>

#include "python/syntax_tree.h"
#include "security/resolution/analysis_state.h"

// The callee as spelled, every `.__call__` read taken off.
const python::Node& without_call_reads(const python::Node& callee);

// Whether the callee, with every `.__call__` read taken off, may denote a
// name whose last component is one of `members`: a name spelled so or one
// the script imports or assigns, an attribute spelled so, what a call
// returns (getattr(builtins, 'setattr')) or what a subscript reads
// (globals()['setattr']).
bool may_denote(const AnalysisState& state, const python::Node& callee, std::span<const std::string_view> members);
