#pragma once
// Names and addresses that the applications act on when a script hands them
// over as text: LibreOffice's services that start programs or speak UNO over
// TCP, its macro and script addresses, its load argument that lets macros run
// and its dispatch that opens links in the browser, GIMP's procedures that run
// code, a server or the browser, and the network addresses that LibreOffice
// loads, stores and copies and that Gio's D-Bus connections take.
#include <span>

#include "python/flatten.h"
#include "security/resolution/analysis_state.h"

// Such a text as a string literal anywhere in the script, or folded from
// literals (`+`, f-strings, names bound once) where a call takes a service,
// procedure or address (createInstance and its forms, getScript,
// executeDispatch, loadComponentFromURL, lookup_procedure, getattr) or
// a store to an address's `Complete`, is a finding of the text's category.
// An address is judged by its scheme, also when only its beginning is known
// (`'macro:///' + name`, `f'vnd.sun.star.script:{name}'`); the network
// schemes (`http:`, `ftp:`, a D-Bus `tcp:` transport, in any entry of a D-Bus
// address list) only where a call takes an address, as other texts share them.
void check_application_texts(AnalysisState& state, std::span<const python::FlatNode> nodes);
