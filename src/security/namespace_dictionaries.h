#pragma once
// Namespaces read or written as dictionaries: a guarded module's `__dict__`
// or `vars(module)`, and the script's own namespace through `globals()`,
// `locals()` and `vars()`. A name taken from such a dictionary by text is any
// name, and a name stored into it by text changes what the script's names
// mean, so both are refused; a read with a literal key is that name.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "python/flatten.h"
#include "python/syntax_tree.h"
#include "security/analysis_state.h"
#include "security/name_resolution.h"

// The function (globals, locals or vars) whose dictionary the expression is:
// a call of it spelled by its name (vars without arguments), or a name the
// script assigns such a call, directly or through other names.
std::optional<std::string_view> namespace_dictionary(AnalysisState& state, const python::Node& expr);

// globals()['name'] with a literal key resolves as the name itself; any other
// subscript resolves to nothing.
CandidateList resolve_namespace_read(AnalysisState& state, const python::Subscript& subscript, std::uint64_t depth,
                                     VisitingList& visiting);

void check_namespace_dictionaries(AnalysisState& state, std::span<const python::FlatNode> nodes);
