/*
 * Records a zero-argument unlink or rmdir as a path deletion unless the object it is called on is
 * identified. An object is identified when it resolves to names, when it is a call of a resolved
 * callee or of a class the script defines, or when it is a name whose every binding is an
 * assignment of such a value. Names are followed through their assignments, and a visiting list
 * guards against cycles.
 */
#include "security/checks/unidentified_deletions.h"

#include <algorithm>
#include <string>

#include "security/resolution/attribute_reads.h"
#include "security/resolution/function_scopes.h"
#include "security/resolution/name_resolution.h"

namespace {

bool identified_at(AnalysisState& state, const python::Node& object, std::uint64_t depth, VisitingList& visiting);

// A call of a name the guard resolves, or of a class the script defines.
bool made_by_known_callee(AnalysisState& state, const python::Call& call) {
  const python::Node& callee = effective_callee(state, *call.func);
  if (const auto* name = python::node_cast<python::Name>(&callee); name && state.class_definitions.contains(name->id)) {
    return true;
  }
  return !all_callee_names(state, callee).empty();
}

// A name assigned values only, each identified; a cycle of names adds nothing
// the other values do not.
bool name_identified(AnalysisState& state, const BindingKey& name, std::uint64_t depth, VisitingList& visiting) {
  const auto assigned = state.assignments.find(name);
  // A name with no assignments, or one recorded in state.elements, is not identified.
  if (assigned == state.assignments.end() || state.elements.contains(name)) return false;
  const auto count = state.binding_counts.find(name);
  // More bindings than assigned values means some binding is not an assignment, so its value is
  // unknown; for example, 3 bindings and 2 assignments gives false.
  if (count != state.binding_counts.end() && count->second > assigned->second.size()) return false;
  // A name met again on the way counts as identified, which leaves the verdict to the other
  // values.
  if (std::find(visiting.begin(), visiting.end(), name) != visiting.end()) return true;
  visiting.push_back(name);
  const bool identified = std::all_of(assigned->second.begin(), assigned->second.end(), [&](const python::Node* value) {
    return identified_at(state, *value, depth + 1, visiting);
  });
  visiting.pop_back();
  return identified;
}

bool identified_at(AnalysisState& state, const python::Node& object, std::uint64_t depth, VisitingList& visiting) {
  if (depth > MAX_RESOLUTION_DEPTH) {
    // Past the depth limit the overflow flag is set and true is returned, and the caller then
    // records nothing because of that flag.
    state.overflow = true;
    return true;
  }
  if (!take_unit(state)) return true;
  if (!resolve_expr_names(state, object, depth + 1, visiting).empty()) return true;
  if (const auto* call = python::node_cast<python::Call>(&object)) return made_by_known_callee(state, *call);
  if (const auto* name = python::node_cast<python::Name>(&object)) {
    return name_identified(state, binding_key(state, *name), depth, visiting);
  }
  return false;
}

bool is_deletion_method(std::string_view attr) { return attr == "unlink" || attr == "rmdir"; }

}  // namespace

void check_unidentified_deletion(AnalysisState& state, const python::Call& call, const python::Node& callee,
                                 std::uint64_t line) {
  // A positional argument means the method takes the thing it removes, so it is not a path's own
  // method.
  if (!call.args().empty()) return;
  const auto method = read_attribute(state, callee);
  if (!method || !is_deletion_method(method->attr)) return;
  VisitingList visiting;
  if (identified_at(state, *method->object, 0, visiting) || state.overflow) return;
  record_finding(state, GuardCategory::FileDeletion, "Path." + method->attr, line);
}
