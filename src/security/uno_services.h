#pragma once
// LibreOffice's service manager creates a service by the name given first to
// createInstance and its forms.
#include <optional>
#include <string>
#include <string_view>

#include "python/syntax_tree.h"
#include "security/analysis_state.h"

// Whether a method of that name creates a service by its name, given first.
bool is_service_factory_method(std::string_view method);

// The service name a call of such a method is given, as a literal or folded
// from literals (`+`, f-strings, names bound once); none for every other
// call and for a name not known before the script runs.
std::optional<std::string> created_service_name(AnalysisState& state, const python::Call& call);
