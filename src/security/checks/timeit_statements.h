#pragma once
// timeit compiles and runs a statement or setup given as text; given a
// function or a lambda it only calls it.
#include <span>

#include "python/flatten.h"
#include "security/resolution/analysis_state.h"

// A call of timeit.timeit, timeit.repeat or timeit.Timer whose statement or
// setup may be a text not known before the run (anything but a lambda, a
// function's name, an attribute, a literal or a name bound only to literal
// texts; also an argument that `*` or `**` may hold) is refused. Known texts
// are added to `statement_texts`, every setup with every statement, to be
// analysed as script text, unless they lie too deep inside other texts (then
// refused). A class whose base may be timeit.Timer is refused too
// ("class T(timeit.Timer)"): its calls hand their statement to Timer unseen.
void check_timeit_statements(AnalysisState& state, std::span<const python::FlatNode> nodes);

// Whether every callee the call may have is one of timeit's functions, whose
// `globals=` namespace only the statement texts use (and those are analysed).
bool is_timeit_call(AnalysisState& state, const python::Call& call);

// Binds the names of the dictionary a call gives its texts (timeit's
// globals=): a display's literal keys bind their values; any other dictionary
// leaves every name unknown.
void bind_given_globals(AnalysisState& state, const python::Node& globals);

// Binds the names of timeit's module (timeit, Timer, _globals, ...), which a
// statement text reads unless the call gives it the script's namespace.
void add_timeit_namespace(AnalysisState& state);
