#include "security/attribute_reads.h"

#include "security/name_resolution.h"

namespace {

constexpr std::string_view CALL_ATTRIBUTE = "__call__";

}  // namespace

std::optional<AttributeRead> read_attribute(AnalysisState& state, const python::Node& expr) {
  if (const auto* attribute = python::node_cast<python::Attribute>(&expr)) {
    return AttributeRead{attribute->value, std::string(attribute->attr->id)};
  }
  const auto* call = python::node_cast<python::Call>(&expr);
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
