#pragma once
// LibreOffice's service manager creates a service by the name given first to
// createInstance and its forms.
#include <string_view>

#include "python/syntax_tree.h"
#include "security/resolution/analysis_state.h"

// Whether a method of that name creates a service by its name, given first.
bool is_service_factory_method(std::string_view method);

// Whether the callee is such a method read from an object (`smgr.createInstance`,
// `getattr(smgr, 'createInstance')`, `.__call__` of it), also through the names
// the script assigns it to (`f = smgr.createInstance`).
bool is_service_factory_callee(AnalysisState& state, const python::Node& callee);

// The service names a call of such a method may be given, as a literal or
// folded from literals (`+`, f-strings, names the script assigns); nothing for
// every other call.
FoldedTexts created_service_names(AnalysisState& state, const python::Call& call);
