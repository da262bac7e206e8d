#pragma once
// Changing where imports look for modules: a script that puts its work
// directory (or a finder, a hook or a package path of its own) there makes a
// later `import` run a file it wrote, which the guard never reads, in this
// run and in every later one of the application. Reading these lists stays
// allowed.
#include <span>
#include <string_view>

#include "python/flatten.h"
#include "python/syntax_tree.h"
#include "security/resolution/analysis_state.h"

// The search paths (`is_module_search_path`) that `object.attribute` may be:
// each resolved name of the object with the attribute, or `__path__` read
// from an object the guard cannot name.
CandidateList module_search_paths(AnalysisState& state, const python::Node& object, std::string_view attribute);

// Refuses as analysis bypass, with the search path in the message: a store
// or `del` of one ("sys.path = ...", "del sys.path") or of its items
// ("sys.path[...] =", "del sys.path[...]"), an augmented assignment to a name
// bound to one, and every method read from one except those that only read
// ("sys.path.insert"), also when the method is called with the search path as
// its first argument (`list.insert(sys.path, 0, d)`).
void check_module_search_path(AnalysisState& state, std::span<const python::FlatNode> nodes);
