#pragma once
// Redefining what the guard reasons about: a store, `del`, setattr or delattr
// on an attribute of builtins or of a module (or class) that holds guarded
// names is an analysis bypass, since the guard reads those names as the
// standard library defines them.
#include "python/syntax_tree.h"
#include "security/analysis_state.h"

// An attribute in Store or Del context: a finding "{object}.{attr} = ..." or
// "del {object}.{attr}" for each such object it may belong to.
void check_attribute_store(AnalysisState& state, const python::Attribute& attribute);

// A call of setattr or delattr: a finding "setattr({object}, ...)" or
// "delattr({object}, ...)" for each such object its first argument may be.
void check_attribute_setter(AnalysisState& state, const python::Call& call);
