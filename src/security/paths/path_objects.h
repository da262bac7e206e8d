#pragma once
// Which expressions denote pathlib path objects and classes. A path class is
// a pathlib class by name, the class of a path object (`p.__class__`,
// `type(p)`), or a class statement of the script with such a base, directly
// or through its other classes.
#include <cstdint>
#include <optional>

#include "python/syntax_tree.h"
#include "security/resolution/analysis_state.h"
#include "security/resolution/name_resolution.h"

enum class PathClassKind {
  None,
  // Makes its paths as pathlib does, so the folding may follow them.
  Plain,
  // A path class that may make its paths otherwise (a class statement that
  // defines private or special names, with_segments, a metaclass or a
  // decorator), or a name that may also be something else.
  Custom,
};

// Whether the class statement may change how its objects are made.
bool changes_construction(const python::ClassDef& definition);

// What kind of path class the expression may be. Recognition deeper than the
// folding depth sets overflow.
PathClassKind path_class(AnalysisState& state, const python::Node& expr, std::uint64_t depth);

// Whether an expression denotes a pathlib path object: a call of a path class
// or of its cwd, home, from_uri or __new__, a method or `/` that keeps a
// path, `.parent`, `.parents[i]`, or a name assigned such a value.
// Recognition deeper than the folding depth sets overflow: the analysis then
// fails closed.
bool is_path_object(AnalysisState& state, const python::Node& expr, std::uint64_t depth);

// Whether the expression is a path class other than a pathlib class by name
// (whose methods are judged by their names, pathlib.Path.unlink): a class of
// the script or the class of a path object.
bool is_derived_path_class(AnalysisState& state, const python::Node& expr);

// Whether the methods of a path class may be read from the expression: a
// path object or a derived path class.
bool holds_path_methods(AnalysisState& state, const python::Node& expr);

// A call of a path iterator (iterdir, glob, rglob): every element it gives
// lies below the path of the object it is read from, when that is a path
// object.
struct PathIteration {
  const python::Call* call;
  AttributeRead method;
};
std::optional<PathIteration> path_iteration(AnalysisState& state, const python::Node& iterable);
