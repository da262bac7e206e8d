#pragma once
// Attribute reads spelled as a getattr call with a literal name, for the
// checks that judge an attribute by its name wherever it is read.
#include <optional>
#include <string>

#include "python/syntax_tree.h"
#include "security/analysis_state.h"

// The attribute named by a call of the form f(obj, 'name'): the second
// positional argument as a text, when neither of the first two is starred.
// Says nothing of what f is; `calls_getattr` does.
std::optional<std::string> literal_getattr_name(const python::Call& call);

// Whether the callee resolves to the builtin getattr (under any name).
bool calls_getattr(AnalysisState& state, const python::Call& call);
