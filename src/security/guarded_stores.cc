#include "security/guarded_stores.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "security/name_classification.h"
#include "security/name_resolution.h"

namespace {

constexpr std::array<std::string_view, 2> ATTRIBUTE_SETTERS = {"setattr", "delattr"};

// The names the object may denote, each once, builtins spelled out (so that
// builtins.str stays builtins.str in a message rather than str).
CandidateList object_names(AnalysisState& state, const python::Node& object) {
  VisitingList visiting;
  CandidateList names = resolve_expr_names(state, object, 1, visiting);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

bool is_setter(std::string_view name) {
  return std::find(ATTRIBUTE_SETTERS.begin(), ATTRIBUTE_SETTERS.end(), name) != ATTRIBUTE_SETTERS.end();
}

// Whether a callee may be setattr or delattr, judged by its form, so that
// other calls cost no second resolution: a name the script imports or
// assigns (s = setattr), an attribute named so (builtins.setattr), or what a
// call returns (getattr(builtins, 'setattr')).
bool may_be_setter(const AnalysisState& state, const python::Node& callee) {
  if (const auto* name = python::node_cast<python::Name>(&callee)) {
    return state.imports.contains(name->id) || state.assignments.contains(name->id);
  }
  if (const auto* attribute = python::node_cast<python::Attribute>(&callee)) return is_setter(attribute->attr->id);
  return callee.kind == python::NodeKind::Call;
}

// The setter a call may be: the name setattr or delattr itself (binding it
// does not hide the builtin), or a callee that resolves to one.
std::optional<std::string_view> setter_of(AnalysisState& state, const python::Call& call) {
  if (const auto* name = python::node_cast<python::Name>(call.func); name != nullptr && is_setter(name->id)) {
    return name->id;
  }
  if (!may_be_setter(state, *call.func)) return std::nullopt;
  VisitingList visiting;
  for (const std::string& callee : resolve_expr_names(state, *call.func, 0, visiting)) {
    for (std::string_view setter : ATTRIBUTE_SETTERS) {
      if (callee == setter) return setter;
    }
  }
  return std::nullopt;
}

}  // namespace

void check_attribute_store(AnalysisState& state, const python::Attribute& attribute) {
  const bool deleted = attribute.ctx == python::ExprContext::Del;
  if (attribute.ctx != python::ExprContext::Store && !deleted) return;
  const std::uint64_t line = line_of(state, attribute);
  const std::string_view attr = attribute.attr->id;
  for (const std::string& object : object_names(state, *attribute.value)) {
    std::string target = object + "." + std::string(attr);
    // A store on a refused value itself (sys.modules) is as refused as its read.
    if (!holds_guarded_names(object) && !classify_dotted_name(strip_builtins_prefix(target))) continue;
    if (!charge_text(state, target.size())) return;
    record_finding(state, GuardCategory::AnalysisBypass, deleted ? "del " + target : target + " = ...", line);
  }
}

void check_attribute_setter(AnalysisState& state, const python::Call& call) {
  if (call.args().empty() || call.args()[0]->kind == python::NodeKind::Starred) return;
  const auto setter = setter_of(state, call);
  if (!setter) return;
  const std::uint64_t line = line_of(state, call);
  for (const std::string& object : object_names(state, *call.args()[0])) {
    if (!holds_guarded_names(object)) continue;
    if (!charge_text(state, object.size())) return;
    record_finding(state, GuardCategory::AnalysisBypass, std::string(*setter) + "(" + object + ", ...)", line);
  }
}
