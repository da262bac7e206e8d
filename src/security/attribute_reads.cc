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
  const auto* inner = python::node_cast<python::Call>(call.func);
  if (inner == nullptr || inner->args().empty() || call.args().size() != 1 || !call.keywords().empty()) return nullptr;
  if (call.args()[0]->kind == python::NodeKind::Starred) return nullptr;
  const auto name = string_literal_value(*inner->args()[0]);
  if (!name || name->find('.') != std::string::npos) return nullptr;
  VisitingList visiting;
  for (const std::string& callee : resolve_expr_names(state, *inner->func, 0, visiting)) {
    std::string_view resolved = without_call_suffix(callee);
    if (resolved.starts_with('_')) resolved.remove_prefix(1);  // _operator, its implementation
    if (resolved.starts_with(OPERATOR_MODULE) && resolved.substr(OPERATOR_MODULE.size()) == maker) return inner;
  }
  return nullptr;
}

std::optional<AttributeRead> read_by_operator_getter(AnalysisState& state, const python::Call& call) {
  const python::Call* inner = operator_getter(state, call, "attrgetter");
  if (inner == nullptr) inner = operator_getter(state, call, "methodcaller");
  if (inner == nullptr) return std::nullopt;
  return AttributeRead{call.args()[0], *string_literal_value(*inner->args()[0])};
}

}  // namespace

std::optional<AttributeRead> read_attribute(AnalysisState& state, const python::Node& expr) {
  if (const auto* attribute = python::node_cast<python::Attribute>(&expr)) {
    return AttributeRead{attribute->value, std::string(attribute->attr->id)};
  }
  const auto* call = python::node_cast<python::Call>(&expr);
  if (call != nullptr && call->func->kind == python::NodeKind::Call) return read_by_operator_getter(state, *call);
  if (call == nullptr || call->args().size() < 2) return std::nullopt;
  const python::Node& object = *call->args()[0];
  const python::Node& name = *call->args()[1];
  // Cheap tests of form first: most calls are not getattr with a literal.
  const bool literal = name.kind == python::NodeKind::Constant || name.kind == python::NodeKind::JoinedStr;
  if (!literal || object.kind == python::NodeKind::Starred) return std::nullopt;
  VisitingList visiting;
  if (!is_getattr_call(state, *call, 0, visiting)) return std::nullopt;
  auto attr = string_literal_value(name);
  if (!attr) return std::nullopt;
  return AttributeRead{&object, std::move(*attr)};
}

const python::Call* methodcaller_arguments(AnalysisState& state, const python::Call& call) {
  if (call.func->kind != python::NodeKind::Call) return nullptr;
  return operator_getter(state, call, "methodcaller");
}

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
