#pragma once
// timeit compiles and runs a statement or setup given as text; given a
// function or a lambda it only calls it.
#include <span>

#include "python/flatten.h"
#include "security/analysis_state.h"

// A call of timeit.timeit, timeit.repeat or timeit.Timer whose statement or
// setup may be a text (anything but a lambda, a function's name or an
// attribute; also an argument that `*` or `**` may hold) is refused.
void check_timeit_statements(AnalysisState& state, std::span<const python::FlatNode> nodes);
