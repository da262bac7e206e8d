#include "security/attribute_reads.h"

#include "security/name_resolution.h"

namespace {

constexpr std::string_view CALL_ATTRIBUTE = "__call__";

}  // namespace

std::optional<AttributeRead> read_attribute(AnalysisState& state, const python::Node& expr) {
  if (const auto* attribute = python::node_cast<python::Attribute>(&expr)) {
    return AttributeRead{attribute->value, std::string(attribute->attr->id)};
  }
  return literal_attribute_read(state, expr);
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
