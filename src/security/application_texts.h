#pragma once
// Names and addresses that the applications act on when a script hands them
// over as text: LibreOffice's services that start programs, its macro and
// script addresses, GIMP's procedures that run code or a server.
#include <span>

#include "python/flatten.h"
#include "security/analysis_state.h"

// Such a text as a string literal anywhere in the script, or folded from
// literals (`+`, f-strings, names bound once) where a call takes a service,
// procedure or address (createInstance and its forms, getScript,
// executeDispatch, loadComponentFromURL, lookup_procedure, getattr) or
// a store to an address's `Complete`, is a finding of the text's category.
// An address is judged by its scheme, also when only its beginning is known
// (`'macro:///' + name`, `f'vnd.sun.star.script:{name}'`).
void check_application_texts(AnalysisState& state, std::span<const python::FlatNode> nodes);
