#pragma once
// How the checks read an attribute: `x.a` and `getattr(x, 'a')` with a
// literal name are the same read, and a callee `X.__call__` is called as `X`.
#include <optional>
#include <string>
#include <string_view>

#include "python/syntax_tree.h"
#include "security/analysis_state.h"

struct AttributeRead {
  const python::Node* object = nullptr;
  std::string attr;
};

// The object and attribute name of `x.a`, or of a call of the builtin getattr
// with a literal attribute name; none for anything else.
std::optional<AttributeRead> read_attribute(AnalysisState& state, const python::Node& expr);

// The callee a call is judged by: `func` with every `.__call__` read taken off
// (open.__call__ and getattr(open, '__call__') are open).
const python::Node& effective_callee(AnalysisState& state, const python::Node& func);
