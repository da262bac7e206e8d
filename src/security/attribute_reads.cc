/*
 * Works out which attribute an expression reads and what a call really calls. A plain `obj.attr`
 * is answered directly, and any other form is left to the literal attribute readers. Calls to
 * getters made by `operator.attrgetter` or `operator.methodcaller` are recognised through name
 * resolution, and chains of `__call__` are stripped to reach the underlying callee.
 */
#include "security/attribute_reads.h"

#include "security/name_classification.h"
#include "security/name_resolution.h"
#include "security/string_literal.h"

namespace {

constexpr std::string_view CALL_ATTRIBUTE = "__call__";
constexpr std::string_view OPERATOR_MODULE = "operator.";

// `getter(x)` where getter is `operator.attrgetter("a")` or, with
// `methodcaller` as the maker, `operator.methodcaller("a", ...)`: the call
// that made the getter, when the name is a literal without a dot.
const python::Call* operator_getter(AnalysisState& state, const python::Call& call, std::string_view maker) {
  // Requires exactly one positional, non-starred argument and no keywords:
  // `methodcaller("run")(obj)` passes, while `methodcaller("a.b")(obj)` and
  // `methodcaller("run")(*objs)` do not.
  const auto* inner = python::node_cast<python::Call>(call.func);
  if (inner == nullptr || inner->args().empty() || call.args().size() != 1 || !call.keywords().empty()) return nullptr;
  if (call.args()[0]->kind == python::NodeKind::Starred) return nullptr;
  const auto name = string_literal_value(*inner->args()[0]);
  if (!name || name->find('.') != std::string::npos) return nullptr;
  VisitingList visiting;
  // Any one resolved name of the maker suffices. A leading underscore is dropped first, so
  // `_operator.methodcaller` matches like `operator.methodcaller`.
  for (const std::string& callee : resolve_expr_names(state, *inner->func, 0, visiting)) {
    std::string_view resolved = without_call_suffix(callee);
    if (resolved.starts_with('_')) resolved.remove_prefix(1);  // _operator, its implementation
    if (resolved.starts_with(OPERATOR_MODULE) && resolved.substr(OPERATOR_MODULE.size()) == maker) return inner;
  }
  return nullptr;
}

}  // namespace

std::optional<AttributeRead> read_attribute(AnalysisState& state, const python::Node& expr) {
  if (const auto* attribute = python::node_cast<python::Attribute>(&expr)) {
    return AttributeRead{attribute->value, std::string(attribute->attr->id)};
  }
  return literal_attribute_read(state, expr);
}

std::vector<AttributeRead> read_attributes(AnalysisState& state, const python::Node& expr) {
  if (const auto* attribute = python::node_cast<python::Attribute>(&expr)) {
    return {AttributeRead{attribute->value, std::string(attribute->attr->id)}};
  }
  return literal_attribute_reads(state, expr);
}

const python::Call* methodcaller_arguments(AnalysisState& state, const python::Call& call) {
  if (call.func->kind != python::NodeKind::Call) return nullptr;
  return operator_getter(state, call, "methodcaller");
}

// Unwraps `f.__call__.__call__` down to `f`. It also follows a call that read_attribute reads as a
// `__call__` access, and stops at the first node that is neither.
const python::Node& effective_callee(AnalysisState& state, const python::Node& func) {
  const python::Node* callee = &func;
  while (true) {
    if (const auto* attribute = python::node_cast<python::Attribute>(callee)) {
      if (attribute->attr->id != CALL_ATTRIBUTE) return *callee;
      callee = attribute->value;
      continue;
    }
    if (callee->kind != python::NodeKind::Call) return *callee;
    const auto read = read_attribute(state, *callee);
    if (!read || read->attr != CALL_ATTRIBUTE) return *callee;
    callee = read->object;
  }
}
