#pragma once
// LibreOffice's service com.sun.star.system.SystemShellExecute runs any
// program or opens any address with its default program.
#include <span>

#include "python/flatten.h"
#include "security/analysis_state.h"

// The service's name as a string literal anywhere, or folded from literals
// (`+`, f-strings, names bound once) as the service name given to
// createInstance and its forms, is a ProcessLaunch finding with that name.
// Whether the call is one of the service manager's methods that create a
// service by its name, given first (createInstance, createInstanceWithContext,
// ...).
bool is_service_factory_call(const python::Call& call);

void check_uno_shell_execute(AnalysisState& state, std::span<const python::FlatNode> nodes);
