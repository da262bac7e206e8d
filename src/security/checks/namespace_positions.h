#pragma once
// Where the script's own namespace may stand. The dictionary of globals(),
// locals() or vars() (or a name assigned one) is judged by the checks of
// namespace_dictionaries only where they see it: read with a key or through
// a method, its keys taken (`'x' in`, a loop over it, `sorted`, `len`),
// unpacked into a call (`**locals()`), formatted with `%` into a literal
// text, kept under a name by a plain assignment, or dropped as a statement.
// Anywhere else it leaves their sight (a container, another function, an
// operator, a return) and can be changed or read by text, so it is refused.
#include <span>

#include "python/flatten.h"
#include "security/resolution/analysis_state.h"

void check_namespace_positions(AnalysisState& state, std::span<const python::FlatNode> nodes);
