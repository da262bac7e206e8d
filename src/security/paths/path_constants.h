#pragma once
// Texts that modules hold as named constants and that scripts build paths
// from, so that a path made of them folds like a literal.
#include <optional>
#include <string_view>

#include "python/syntax_tree.h"
#include "security/resolution/analysis_state.h"

// The text of the constant that the expression (a name or an attribute read)
// denotes, when every name it may denote is one and the same known constant;
// none otherwise. Only attributes and imported names with a known constant's
// last component are resolved, so other expressions cost nothing.
std::optional<std::string_view> path_constant(AnalysisState& state, const python::Node& expr);
