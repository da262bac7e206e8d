#include "security/refused_attributes.h"

#include <optional>
#include <string>

#include "security/attribute_reads.h"
#include "security/format_fields.h"
#include "security/name_classification.h"
#include "security/name_resolution.h"
#include "security/own_methods.h"

namespace {

// The instance reads of the script's methods, found when first needed.
struct OwnInstances {
  std::span<const python::FlatNode> nodes;
  std::optional<InstanceReads> reads;

  const InstanceReads& get(AnalysisState& state) {
    if (!reads) reads = find_instance_reads(state, nodes);
    return *reads;
  }
};

// A read that the tables of refused names already judge through its object
// (socket.create_connection) is left to them, so it is refused once. A
// method of the script's own class read from its instance is the script's.
void judge_read(AnalysisState& state, OwnInstances& own, const python::Node& object, std::string_view attribute,
                std::uint64_t line) {
  const auto category = classify_attribute_name(attribute);
  if (!category) return;
  if (reads_own_method(state, own.get(state), object, attribute)) return;
  VisitingList visiting;
  for (const std::string& name : append_attribute(resolve_expr_names(state, object, 1, visiting), attribute)) {
    if (classify_dotted_name(name)) return;
  }
  record_finding(state, *category, std::string(attribute), line);
}

// The attribute names a format call reads by the text of its fields:
// "{0.__globals__}".format(f), Formatter().vformat(text, ...) and
// Formatter().get_field("0.__globals__", ...).
void judge_format_call(AnalysisState& state, const python::Call& call) {
  const auto* method = python::node_cast<python::Attribute>(call.func);
  if (method == nullptr) return;
  const std::string_view name = method->attr->id;
  const bool field = name == "get_field";
  if (!field && name != "format" && name != "format_map" && name != "vformat") return;
  std::optional<std::string> text;
  if (!field && name != "vformat") text = string_literal_value(*method->value);
  if (!text && !call.args().empty()) text = string_literal_value(*call.args()[0]);
  if (!text) return;
  const auto attributes = field ? field_name_attributes(*text) : format_string_attributes(*text);
  for (std::string_view attribute : attributes) {
    if (const auto category = classify_attribute_name(attribute)) {
      record_finding(state, *category, std::string(attribute), line_of(state, call));
    }
  }
}

}  // namespace

void check_refused_attributes(AnalysisState& state, std::span<const python::FlatNode> nodes) {
  const auto refused = [](std::string_view name) { return classify_attribute_name(name).has_value(); };
  OwnInstances own{nodes, std::nullopt};
  const auto judge = [&state, &own](const python::Node& object, std::string_view attribute, std::uint64_t line) {
    judge_read(state, own, object, attribute, line);
  };
  for_each_attribute_read(state, nodes, refused, judge);
  for (const python::FlatNode& entry : nodes) {
    if (const auto* call = python::node_cast<python::Call>(entry.node)) judge_format_call(state, *call);
  }
}
