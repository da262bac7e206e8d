/*
 * Decides whether an expression's value was made by a maker of an ObjectKind, following what may
 * carry it: a call's result, a keeping method's receiver, a subscripted item and a name's assigned
 * values. made_by starts made_at at depth 0 with an empty visiting list. Each step pays one unit
 * through take_unit, and passing MAX_RESOLUTION_DEPTH sets state.overflow, after which the answer
 * is false.
 */
#include "security/object_origin.h"

#include <algorithm>
#include <string>

#include "security/attribute_reads.h"
#include "security/name_classification.h"
#include "security/name_resolution.h"

namespace {

bool listed(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The kind's own test is tried first, then each canonical name the callee may denote is checked
// against makers; one match is enough.
bool made_by_maker(AnalysisState& state, const python::Call& call, const ObjectKind& kind) {
  if (kind.made_by_call != nullptr && kind.made_by_call(state, call)) return true;
  for (const std::string& callee : all_callee_names(state, *call.func)) {
    if (listed(kind.makers, canonical_module_name(callee))) return true;
  }
  return false;
}

bool made_at(AnalysisState& state, const python::Node& expr, const ObjectKind& kind, std::uint64_t depth,
             VisitingList& visiting) {
  if (depth > MAX_RESOLUTION_DEPTH) {
    state.overflow = true;
    return false;
  }
  if (!take_unit(state)) return false;
  if (const auto* call = python::node_cast<python::Call>(&expr)) {
    if (made_by_maker(state, *call, kind)) return true;
    const auto method = read_attribute(state, effective_callee(state, *call->func));
    // Only a listed method passes its receiver's kind on to its result, so the receiver is judged
    // next.
    if (!method || !listed(kind.keeping_methods, method->attr)) return false;
    return made_at(state, *method->object, kind, depth + 1, visiting);
  }
  // An item of a list of them (Gio.AppInfo.get_all()[0]).
  if (const auto* item = python::node_cast<python::Subscript>(&expr)) {
    return made_at(state, *item->value, kind, depth + 1, visiting);
  }
  const auto* name = python::node_cast<python::Name>(&expr);
  if (name == nullptr) return false;
  const BindingKey key = binding_key(state, *name);
  const auto assigned = state.assignments.find(key);
  if (assigned == state.assignments.end()) return false;
  // A binding already being followed is a cycle (p = p.copy()) and proves nothing.
  if (std::find(visiting.begin(), visiting.end(), key) != visiting.end()) return false;
  visiting.push_back(key);
  bool found = false;
  for (const python::Node* value : assigned->second) {
    if (state.overflow) break;
    found = made_at(state, *value, kind, depth + 1, visiting);
    if (found) break;
  }
  visiting.pop_back();
  return found && !state.overflow;
}

}  // namespace

bool made_by(AnalysisState& state, const python::Node& expr, const ObjectKind& kind) {
  VisitingList visiting;
  return made_at(state, expr, kind, 0, visiting);
}
