/*
 * Decides by a recursive walk whether an expression yields an object of a kind. The walk follows a
 * call the kind recognises, a keeping method's result back to its receiver, a subscript back to
 * its container, each alternative value, and each value bound to a name or a stored member. Depth,
 * a work budget and a stack of visited bindings bound the walk. Answers from the alternative and
 * binding branches count only while overflow is unset, so a cut-short walk reads as not made.
 */
#include "security/resolution/object_origin.h"

#include <algorithm>
#include <string>

#include "security/resolution/attribute_reads.h"
#include "security/resolution/function_scopes.h"
#include "security/resolution/name_resolution.h"
#include "security/resolution/value_alternatives.h"

namespace {

bool listed(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool made_at(AnalysisState& state, const python::Node& expr, const ObjectKind& kind, std::uint64_t depth,
             VisitingList& visiting) {
  if (depth > MAX_RESOLUTION_DEPTH) {
    state.overflow = true;
    return false;
  }
  if (!take_unit(state)) return false;
  if (const auto* call = python::node_cast<python::Call>(&expr)) {
    if (kind.made_by_call(state, *call)) return true;
    const auto method = read_attribute(state, effective_callee(state, *call->func));
    // For x.m(), x is followed only when m is a keeping method; any other callee answers false.
    if (!method || !listed(kind.keeping_methods, method->attr)) return false;
    return made_at(state, *method->object, kind, depth + 1, visiting);
  }
  // An item of a list of them (Gio.AppInfo.get_all()[0]).
  if (const auto* item = python::node_cast<python::Subscript>(&expr)) {
    return made_at(state, *item->value, kind, depth + 1, visiting);
  }
  bool found = false;
  const bool alternative = for_each_alternative(expr, [&](const python::Node& value) {
    found = made_at(state, value, kind, depth + 1, visiting);
    return !found && !state.overflow;
  });
  if (alternative) return found && !state.overflow;
  BindingKey name;
  if (const auto* bare = python::node_cast<python::Name>(&expr)) {
    name = binding_key(state, *bare);
  } else if (const auto member = stored_member(state, expr, depth)) {
    name = *member;
  } else {
    return false;
  }
  // A binding already on the current path answers false, which ends cycles such as a = b; b = a.
  // Popping it afterwards lets sibling branches visit it again.
  if (std::find(visiting.begin(), visiting.end(), name) != visiting.end()) return false;
  visiting.push_back(name);
  // A value assigned, or an element of a list of them that a loop takes.
  for (const auto* table : {&state.assignments, &state.elements}) {
    const auto bound = table->find(name);
    if (bound == table->end()) continue;
    for (const python::Node* value : bound->second) {
      if (found || state.overflow) break;
      found = made_at(state, *value, kind, depth + 1, visiting);
    }
  }
  visiting.pop_back();
  return found && !state.overflow;
}

}  // namespace

bool made_by(AnalysisState& state, const python::Node& expr, const ObjectKind& kind) {
  VisitingList visiting;
  return made_at(state, expr, kind, 0, visiting);
}
