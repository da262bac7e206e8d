#pragma once
// What the flags argument of os.open makes of the call. Flags are followed
// through names, imports and getattr with a literal name, as paths are.
#include "python/syntax_tree.h"
#include "security/resolution/analysis_state.h"

// Write when some part of the flags is a write flag (O_WRONLY, O_RDWR,
// O_CREAT, O_TRUNC, O_APPEND, or an integer with one of their bits); Read when
// every part is known and none is; Unknown otherwise (a parameter, a call's
// result, an attribute of an unknown object).
FlagsVerdict decide_open_flags(AnalysisState& state, const python::Node& flags);
