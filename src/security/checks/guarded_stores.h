#pragma once
// Redefining what the guard reasons about: a store, `del`, setattr or delattr
// on an attribute of builtins or of a module (or class) that holds guarded
// names is an analysis bypass, since the guard reads those names as the
// standard library defines them.
#include <span>

#include "python/flatten.h"
#include "python/syntax_tree.h"
#include "security/resolution/analysis_state.h"

// An attribute in Store or Del context: a finding "{object}.{attr} = ..." or
// "del {object}.{attr}" for each such object it may belong to.
void check_attribute_store(AnalysisState& state, const python::Attribute& attribute);

// A store, `del`, setattr or delattr of an attribute of a module the script
// star-imports (math.QVT_WORK_DIR = ...; from math import *): the import binds
// that name in the script's namespace, whatever the module is. A finding as
// above.
void check_star_imported_stores(AnalysisState& state, std::span<const python::FlatNode> nodes);

// A call of setattr or delattr under any name, or of a `__setattr__` or
// `__delattr__` read from any object: a finding "setattr({object}, ...)",
// "__setattr__({object}, ...)" and so on for each such object it may change,
// or "setattr(...)" when the guard cannot name the object but it may be one.
void check_attribute_setter(AnalysisState& state, const python::Call& call);

// A setter used as a value rather than called (partial(setattr, ...),
// map(setattr, ...), s = os.__setattr__): its calls cannot be followed, so
// each such use is a finding named after the setter.
void check_setter_values(AnalysisState& state, std::span<const python::FlatNode> nodes);
