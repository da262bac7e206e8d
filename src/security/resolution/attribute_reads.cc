/*
 * Finds what attribute an expression reads, and looks through calls made by way of __call__. An
 * Attribute node gives its object and name directly, and every other form is left to the literal
 * attribute-read helpers. Resolution of the callee decides whether a call of a call counts as a
 * method-caller call.
 */
#include "security/resolution/attribute_reads.h"

#include "security/resolution/candidate_kinds.h"
#include "security/resolution/name_resolution.h"
#include "security/tables/name_classification.h"
#include "security/tables/string_literal.h"

namespace {

constexpr std::string_view CALL_ATTRIBUTE = "__call__";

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
  const auto* maker = python::node_cast<python::Call>(call.func);
  // The inner call must have a first positional argument that is not starred, and the outer call
  // exactly one plain positional argument and no keywords.
  if (maker == nullptr || maker->args().empty() || maker->args()[0]->kind == python::NodeKind::Starred) return nullptr;
  if (call.args().size() != 1 || !call.keywords().empty() || call.args()[0]->kind == python::NodeKind::Starred) {
    return nullptr;
  }
  VisitingList visiting;
  for (const std::string& candidate : resolve_expr_names(state, *maker, 0, visiting)) {
    const auto reader = as_reader(candidate);
    // Names are resolved at depth 0. Any one candidate that is a calling reader of exactly one
    // undotted name is enough.
    if (reader && reader->calls && reader->names.size() == 1 && reader->names[0].find('.') == std::string_view::npos) {
      return maker;
    }
  }
  return nullptr;
}

const python::Node& effective_callee(AnalysisState& state, const python::Node& func) {
  const python::Node* callee = &func;
  // Peels __call__ reads until something else is reached, so f.__call__.__call__ gives f. A Call
  // node is peeled only when read_attribute takes it as a read of __call__.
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
