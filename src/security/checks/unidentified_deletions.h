#pragma once
// A path's unlink and rmdir take no positional argument; other objects'
// methods of these names take what they remove (Blender's
// collection.objects.unlink(obj)). Called so on an object the guard cannot
// identify (a parameter, an element of a list, a method's result,
// `type(x)(...)`), the method is taken for a path's: the object may be a path
// however it was made.
#include <cstdint>

#include "python/syntax_tree.h"
#include "security/resolution/analysis_state.h"

// A FileDeletion finding "Path.unlink" or "Path.rmdir" for such a call of
// `callee` (`x.unlink()`, `getattr(x, 'rmdir')()`) on an object that is not a
// name the guard resolves (a module's function is judged by its name), an
// object made by a call of such a name or of the script's own class, or a
// name every value of which is so.
void check_unidentified_deletion(AnalysisState& state, const python::Call& call, const python::Node& callee,
                                 std::uint64_t line);
