#pragma once
// Whether an argument may be a text, for the calls that read a text as code or
// as the name of a module and take other objects as they are.
#include <functional>

#include "python/syntax_tree.h"
#include "security/resolution/analysis_state.h"

// A lambda, a name bound otherwise than by assignment (a function, a
// parameter, an import) and an attribute (a method, a module) are taken as no
// text; a name is a text when one of its assigned values may be; anything
// else (a literal, a call's result, a subscript) may be a text. What lies past
// the depth limit or the budget is taken as a text.
// `held_at_run_time`, when given, tells the names (by the key of their
// bindings) whose other bindings hold values known only at run time (a
// parameter, a loop variable): such a name may be a text too.
bool may_be_text(AnalysisState& state, const python::Node& expr,
                 const std::function<bool(const BindingKey&)>& held_at_run_time = {});
