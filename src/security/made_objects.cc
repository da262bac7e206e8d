/*
 * Recognises an object a script got from a maker call by walking back from an expression. A call
 * counts when the kind's maker accepts it or when it calls a keeping method on such an object; a
 * name counts when any value assigned to it does; a subscript counts when its value does. Each
 * step pays a budget unit and a visiting list ends cyclic assignments. check_refused_methods runs
 * this test for each refused method read and caches the answers for bare names.
 */
#include "security/made_objects.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "security/attribute_reads.h"
#include "security/name_classification.h"
#include "security/name_resolution.h"

namespace {

bool is_keeping_method(std::string_view method, const MadeObjectKind& kind) {
  return std::find(kind.keeping_methods.begin(), kind.keeping_methods.end(), method) != kind.keeping_methods.end();
}

// Declared ahead because the call, name and subscript cases recurse back into it.
bool is_made(AnalysisState& state, const python::Node& expr, const MadeObjectKind& kind, std::uint64_t depth,
             VisitingList& visiting);

bool is_made_call(AnalysisState& state, const python::Call& call, const MadeObjectKind& kind, std::uint64_t depth,
                  VisitingList& visiting) {
  // A maker call answers at once; otherwise `x.m(...)` counts only when m is a keeping method and
  // x itself counts, one level deeper.
  if (kind.is_maker(state, call)) return true;
  // A maker check that ran out of budget leaves the answer unknown, so no further work is done.
  if (state.overflow) return false;
  const python::Node& callee = effective_callee(state, *call.func);
  const auto method = read_attribute(state, callee);
  if (!method || !is_keeping_method(method->attr, kind)) return false;
  return is_made(state, *method->object, kind, depth + 1, visiting);
}

bool is_made_name(AnalysisState& state, const python::Name& name, const MadeObjectKind& kind, std::uint64_t depth,
                  VisitingList& visiting) {
  const auto assigned = state.assignments.find(name.id);
  if (assigned == state.assignments.end()) return false;
  // A name already on the path (a = b; b = a) would add nothing new, so the cycle answers false
  // instead of recursing forever.
  if (std::find(visiting.begin(), visiting.end(), name.id) != visiting.end()) return false;
  // Pushed only while the name's own values are walked, so sibling branches may still visit it.
  visiting.push_back(name.id);
  bool found = false;
  for (const python::Node* value : assigned->second) {
    if (state.overflow) break;
    // One assigned value that counts is enough; the rest are skipped.
    found = is_made(state, *value, kind, depth + 1, visiting);
    if (found) break;
  }
  visiting.pop_back();
  return found;
}

bool is_made(AnalysisState& state, const python::Node& expr, const MadeObjectKind& kind, std::uint64_t depth,
             VisitingList& visiting) {
  if (depth > MAX_RESOLUTION_DEPTH) {
    state.overflow = true;
    return false;
  }
  if (!take_unit(state)) return false;
  bool found = false;
  if (const auto* call = python::node_cast<python::Call>(&expr)) {
    found = is_made_call(state, *call, kind, depth, visiting);
  } else if (const auto* name = python::node_cast<python::Name>(&expr)) {
    found = is_made_name(state, *name, kind, depth, visiting);
  } else if (const auto* item = python::node_cast<python::Subscript>(&expr)) {
    // An item of a list of them (Gio.AppInfo.get_all()[0]).
    found = is_made(state, *item->value, kind, depth + 1, visiting);
  }
  // Under overflow the answer is false, and the caller must read the flag on state to fail closed.
  return found && !state.overflow;
}

}  // namespace

bool is_made_object(AnalysisState& state, const python::Node& expr, const MadeObjectKind& kind) {
  VisitingList visiting;
  return is_made(state, expr, kind, 0, visiting);
}

void check_refused_methods(AnalysisState& state, std::span<const python::FlatNode> nodes,
                           std::span<const RefusedMethods> rules) {
  // What a name read many times is, found once per kind: a walk that starts
  // at the name is complete, whatever cycles it met below.
  std::unordered_map<const MadeObjectKind*, std::unordered_map<std::string_view, bool>> names;
  const auto is_kind = [&](const python::Node& object, const MadeObjectKind& kind) {
    const auto* name = python::node_cast<python::Name>(&object);
    // Only bare names are cached; any other expression is walked on every read.
    if (name == nullptr) return is_made_object(state, object, kind);
    auto& known = names[&kind];
    if (const auto found = known.find(name->id); found != known.end()) return found->second;
    const bool made = is_made_object(state, object, kind);
    // An answer cut short by overflow is not kept, so a later read of the same name cannot reuse
    // it.
    if (!state.overflow) known.emplace(name->id, made);
    return made;
  };
  const auto refuses = [](const RefusedMethods& rule, std::string_view method) {
    return std::find(rule.methods.begin(), rule.methods.end(), method) != rule.methods.end();
  };
  // Lets the read walk skip resolving getattr callees for attribute names that no rule lists.
  const auto wanted = [&](std::string_view method) {
    return std::any_of(rules.begin(), rules.end(), [&](const RefusedMethods& rule) { return refuses(rule, method); });
  };
  const auto judge = [&](const python::Node& object, std::string_view method, std::uint64_t line) {
    for (const RefusedMethods& rule : rules) {
      // Each rule whose method and kind both match records its own finding, so one read can yield
      // several.
      if (!refuses(rule, method) || !is_kind(object, *rule.kind)) continue;
      record_finding(state, rule.category, std::string(rule.owner) + "." + std::string(method), line);
    }
  };
  for_each_attribute_read(state, nodes, wanted, judge);
}

CandidateList callee_names(AnalysisState& state, const python::Call& call) {
  VisitingList visiting;
  CandidateList names = resolve_expr_names(state, effective_callee(state, *call.func), 0, visiting);
  // For example, 'a.b.__call__.__call__' becomes 'a.b'.
  for (std::string& name : names) name.resize(without_call_suffix(name).size());
  return names;
}

std::string method_name(AnalysisState& state, const python::Call& call) {
  const auto method = read_attribute(state, effective_callee(state, *call.func));
  // Empty when the effective callee is not an attribute read.
  return method ? method->attr : std::string();
}
