#include "security/refused_attributes.h"

#include <string>

#include "security/attribute_reads.h"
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
  const auto refused = [](std::string_view name) { return classify_attribute_name(name).has_value(); };
  const auto judge = [&state](const python::Node& object, std::string_view attribute, std::uint64_t line) {
    judge_read(state, object, attribute, line);
  };
  for_each_attribute_read(state, nodes, refused, judge);
}
