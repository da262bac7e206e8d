#pragma once
// The guard's main pass: every import, call, attribute and name that reaches
// something refused becomes a finding, and every write call is judged.
#include <span>

#include "python/flatten.h"
#include "python/syntax_tree.h"
#include "security/resolution/analysis_state.h"

// `nodes` is the flattened list of the module (each node before its
// descendants). Stops early once `overflow` is set: the analysis then ends
// with its limit finding and drops everything else.
void check_nodes(AnalysisState& state, std::span<const python::FlatNode> nodes);
