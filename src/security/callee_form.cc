/*
 * Strips every outer `.__call__` read off a callee, then judges whether what is left could stand
 * for one of the given members: a member-named attribute or name, a name the script imports or
 * assigns, or a call or subscript result.
 */
#include "security/callee_form.h"

#include <algorithm>

#include "security/function_scopes.h"

namespace {

bool is_member(std::span<const std::string_view> members, std::string_view name) {
  return std::find(members.begin(), members.end(), name) != members.end();
}

}  // namespace

const python::Node& without_call_reads(const python::Node& callee) {
  const python::Node* form = &callee;
  // `f.__call__.__call__` becomes `f`; the loop stops at the first other attribute, so `os.system`
  // stays whole.
  while (const auto* attribute = python::node_cast<python::Attribute>(form)) {
    if (attribute->attr->id != "__call__") break;
    form = attribute->value;
  }
  return *form;
}

bool may_denote(const AnalysisState& state, const python::Node& callee, std::span<const std::string_view> members) {
  const python::Node* form = &without_call_reads(callee);
  if (const auto* attribute = python::node_cast<python::Attribute>(form))
    return is_member(members, attribute->attr->id);
  if (const auto* name = python::node_cast<python::Name>(form)) {
    const BindingKey key = binding_key(state, *name);
    // A name bound by any import or assignment in its scope may hold a member under another name.
    return is_member(members, name->id) || state.imports.contains(key) || state.assignments.contains(key);
  }
  return form->kind == python::NodeKind::Call || form->kind == python::NodeKind::Subscript;
}
