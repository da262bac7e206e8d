#pragma once
// Annotations given as text are code: `inspect.signature(f, eval_str=True)`,
// `inspect.get_annotations(..., eval_str=True)` and their kind run each
// string annotation through eval, with the builtins at hand, and the guard
// does not read what those strings say.
#include <span>

#include "python/flatten.h"
#include "security/resolution/analysis_state.h"

// A keyword `eval_str` of any call (also in a `**{...}` literal), unless its
// value is a literal False, None or 0, is an analysis bypass "eval_str=True"
// ("eval_str=..." when its value is not the literal True).
void check_annotation_evaluation(AnalysisState& state, std::span<const python::FlatNode> nodes);

// Whether the value is a literal that turns a switch off: False, None or 0.
bool is_false_literal(const python::Node& value);
