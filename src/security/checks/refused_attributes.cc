#include "security/checks/refused_attributes.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>

#include "security/checks/own_methods.h"
#include "security/paths/fold_path.h"
#include "security/resolution/attribute_reads.h"
#include "security/resolution/candidate_kinds.h"
#include "security/resolution/name_resolution.h"
#include "security/tables/format_fields.h"
#include "security/tables/name_classification.h"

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

constexpr std::string_view FORMAT_METHODS[] = {"format", "format_map"};
constexpr std::string_view FIELD_READING_METHODS[] = {"get_field", "vformat"};

bool is_one_of(std::string_view name, std::span<const std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The attributes the fields of every text the expression may have read:
// field names for get_field, format strings for the others.
void judge_texts(AnalysisState& state, const python::Node& expr, bool field_name, std::uint64_t line) {
  for (const std::string& text : fold_path_texts(state, expr, 0).texts) {
    const auto attributes = field_name ? field_name_attributes(text) : format_string_attributes(text);
    for (std::string_view attribute : attributes) {
      if (const auto category = classify_attribute_name(attribute)) {
        record_finding(state, *category, std::string(attribute), line);
      }
    }
  }
}

// The format method of a text, called or kept ('{0.__globals__}'.format,
// template.format with the text held in a name): read by the text's fields.
void judge_format_method(AnalysisState& state, const python::Attribute& method) {
  if (method.ctx != python::ExprContext::Load || !is_one_of(method.attr->id, FORMAT_METHODS)) return;
  judge_texts(state, *method.value, false, line_of(state, method));
}

// A method that formats the text of its first argument: string.Formatter's
// get_field and vformat, as spelled or kept under any name, and
// Formatter().format(text, ...) or str.format(text, ...) read from something
// that is no text itself.
void judge_format_call(AnalysisState& state, const python::Call& call) {
  if (call.args().empty() || call.args()[0]->kind == python::NodeKind::Starred) return;
  const std::uint64_t line = line_of(state, call);
  if (const auto* method = python::node_cast<python::Attribute>(call.func)) {
    const std::string_view name = method->attr->id;
    const bool own_text = is_one_of(name, FORMAT_METHODS) && !fold_path_texts(state, *method->value, 0).texts.empty();
    if (is_one_of(name, FORMAT_METHODS) && !own_text) judge_texts(state, *call.args()[0], false, line);
  }
  for (const std::string& callee : callee_names(state, *call.func, FIELD_READING_METHODS)) {
    if (const auto method = field_reader_method(callee))
      judge_texts(state, *call.args()[0], *method == "get_field", line);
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
    if (state.overflow) return;
    if (const auto* call = python::node_cast<python::Call>(entry.node)) judge_format_call(state, *call);
    if (const auto* method = python::node_cast<python::Attribute>(entry.node)) judge_format_method(state, *method);
  }
}
