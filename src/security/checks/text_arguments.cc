/*
 * Decides whether an expression may evaluate to a text by following names through their recorded
 * assignments, recursively and within the depth limit and the work budget; whenever it is in
 * doubt, the answer is text.
 */
#include "security/checks/text_arguments.h"

#include <algorithm>

#include "security/resolution/function_scopes.h"
#include "security/resolution/name_resolution.h"

namespace {

using RunTimeNames = std::function<bool(const BindingKey&)>;

bool may_be_text_at(AnalysisState& state, const python::Node& expr, const RunTimeNames& held_at_run_time,
                    std::uint64_t depth, VisitingList& visiting) {
  if (depth > MAX_RESOLUTION_DEPTH || !take_unit(state)) return true;
  switch (expr.kind) {
    case python::NodeKind::Lambda: return false;
    case python::NodeKind::Attribute:
    case python::NodeKind::Name: {
      // A method or a module is no text; a member the script stores is what it holds.
      const auto member = stored_member(state, expr, depth);
      if (expr.kind == python::NodeKind::Attribute && !member) return false;
      const BindingKey name = member ? *member : binding_key(state, static_cast<const python::Name&>(expr));
      // This is tested before the assignments, so a name that is both a parameter and assigned
      // still counts as text.
      if (held_at_run_time && held_at_run_time(name)) return true;
      const auto assigned = state.assignments.find(name);
      if (assigned == state.assignments.end()) return false;
      // A name already on the visiting list closes a cycle, which adds no value the other
      // assignments do not, so it counts as no text and the recursion ends: with `a = b`, `b = a`
      // and `a = 's'`, b's path meets a again and gives false, but the literal 's' still makes a
      // text.
      if (std::find(visiting.begin(), visiting.end(), name) != visiting.end()) return false;
      visiting.push_back(name);
      bool text = false;
      for (const python::Node* value : assigned->second) {
        text = may_be_text_at(state, *value, held_at_run_time, depth + 1, visiting);
        if (text) break;
      }
      visiting.pop_back();
      return text;
    }
    default: return true;
  }
}

}  // namespace

bool may_be_text(AnalysisState& state, const python::Node& expr, const RunTimeNames& held_at_run_time) {
  VisitingList visiting;
  return may_be_text_at(state, expr, held_at_run_time, 0, visiting);
}
