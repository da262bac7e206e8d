#pragma once
// Attributes refused on whatever object they are read: the ways from any
// object to modules, code and frames (`__globals__`, `__subclasses__`,
// `f_back`, `tb_frame`), and an event loop's connections, servers and
// processes.
#include <span>

#include "python/flatten.h"
#include "security/resolution/analysis_state.h"

// Every attribute node (also the inner links of a chain) and every getattr
// call with a literal name is judged by the attribute's name.
void check_refused_attributes(AnalysisState& state, std::span<const python::FlatNode> nodes);
