#pragma once
// help() and pydoc's documenters import the module a text names (and look up
// a dotted name in it); given an object they only read it.
#include <span>

#include "python/flatten.h"
#include "security/resolution/analysis_state.h"

// A call of help, pydoc.help, pydoc.doc, pydoc.render_doc or pydoc.writedoc
// whose subject may be a text (see text_arguments.h; a name the script binds
// as a parameter, a loop variable or otherwise at run time may be one), or is
// passed through `*` or `**`, is refused as the callee. `help(obj)` of an
// object (an import, a function, a class, a builtin, an attribute), and
// help() with no argument, pass.
void check_documentation_imports(AnalysisState& state, std::span<const python::FlatNode> nodes);
