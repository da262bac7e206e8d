#pragma once
// Functions used as values are judged where they are called for the script:
// `functools.partial(f, a)(b)` (directly, or through a name assigned the
// partial object) calls `f(a, b)`, and `map(f, xs, ys)` calls `f` with an
// element of each iterable: with each position of literal lists or tuples in
// turn, else with each iterable unpacked (`f(*xs, *ys)`), which the checks
// cannot see into. Each such call is made a call node of its own and added to
// the node list, so every check judges it as that call written in the script.
#include <vector>

#include "python/arena.h"
#include "python/flatten.h"
#include "security/resolution/analysis_state.h"

// Appends the calls made by partial objects and map among `nodes` to them,
// made in `arena`, which must live as long as the nodes are used. Every call
// made costs one unit of the state's budget.
void add_function_value_calls(AnalysisState& state, std::vector<python::FlatNode>& nodes, python::Arena& arena);
