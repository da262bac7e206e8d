#pragma once
// The type of a function the script defines is types.FunctionType by another
// spelling: called with a code object and a namespace, it makes a function
// that runs that code.
#include <span>
#include <string_view>
#include <unordered_set>

#include "python/flatten.h"
#include "security/resolution/analysis_state.h"

// `type(f)` and `f.__class__` (also read by getattr with a literal name) of a
// lambda, of a name the script binds with `def`, or of a name assigned one of
// these, are refused as "types.FunctionType", wherever they stand.
void check_function_types(AnalysisState& state, std::span<const python::FlatNode> nodes);

// The names the script binds with `def` (in any scope).
using FunctionNames = std::unordered_set<std::string_view>;
FunctionNames defined_function_names(std::span<const python::FlatNode> nodes);

// Whether the expression may be a function the script defines: a lambda, a
// name in `functions`, or a name some assigned value of which is one.
bool is_script_function(AnalysisState& state, const FunctionNames& functions, const python::Node& expr);
