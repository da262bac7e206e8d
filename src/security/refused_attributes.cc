#include "security/refused_attributes.h"

#include <string>

#include "security/literal_getattr.h"
#include "security/name_classification.h"
#include "security/name_resolution.h"

namespace {

// A read that the tables of refused names already judge through its object
// (socket.create_connection) is left to them, so it is refused once.
void judge_read(AnalysisState& state, const python::Node& object, std::string_view attribute, std::uint64_t line) {
  const auto category = classify_attribute_name(attribute);
  if (!category) return;
  VisitingList visiting;
  for (const std::string& name : append_attribute(resolve_expr_names(state, object, 1, visiting), attribute)) {
    if (classify_dotted_name(name)) return;
  }
  record_finding(state, *category, std::string(attribute), line);
}

}  // namespace

void check_refused_attributes(AnalysisState& state, std::span<const python::FlatNode> nodes) {
  for (const python::FlatNode& entry : nodes) {
    if (state.overflow) return;
    if (const auto* attribute = python::node_cast<python::Attribute>(entry.node)) {
      judge_read(state, *attribute->value, attribute->attr->id, line_of(state, *attribute));
    } else if (const auto* call = python::node_cast<python::Call>(entry.node)) {
      const auto name = literal_getattr_name(*call);
      if (name && classify_attribute_name(*name) && calls_getattr(state, *call)) {
        judge_read(state, *call->args()[0], *name, line_of(state, *call));
      }
    }
  }
}
