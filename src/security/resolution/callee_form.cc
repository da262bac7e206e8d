#include "security/resolution/callee_form.h"

#include <algorithm>
#include <vector>

#include "security/resolution/function_scopes.h"
#include "security/resolution/value_alternatives.h"

namespace {

bool is_member(std::span<const std::string_view> members, std::string_view name) {
  return std::find(members.begin(), members.end(), name) != members.end();
}

// The test for one expression that is no walrus, conditional or boolean
// expression.
bool may_denote_as_spelled(const AnalysisState& state, const python::Node& form,
                           std::span<const std::string_view> members) {
  if (const auto* attribute = python::node_cast<python::Attribute>(&form))
    return is_member(members, attribute->attr->id);
  if (const auto* name = python::node_cast<python::Name>(&form)) {
    const BindingKey key = binding_key(state, *name);
    return is_member(members, name->id) || state.imports.contains(key) || state.assignments.contains(key);
  }
  return form.kind == python::NodeKind::Call || form.kind == python::NodeKind::Subscript;
}

}  // namespace

const python::Node& without_call_reads(const python::Node& callee) {
  const python::Node* form = &callee;
  while (const auto* attribute = python::node_cast<python::Attribute>(form)) {
    if (attribute->attr->id != "__call__") break;
    form = attribute->value;
  }
  return *form;
}

bool may_denote(const AnalysisState& state, const python::Node& callee, std::span<const std::string_view> members) {
  const python::Node& spelled = without_call_reads(callee);
  const bool plain = spelled.kind != python::NodeKind::NamedExpr && spelled.kind != python::NodeKind::IfExp &&
                     spelled.kind != python::NodeKind::BoolOp;
  if (plain) return may_denote_as_spelled(state, spelled, members);
  // The branches of conditional expressions wait on a list: a chain of them
  // (a if c else b if d else ...) may be as long as the script.
  std::vector<const python::Node*> pending{&spelled};
  while (!pending.empty()) {
    const python::Node* form = &without_call_reads(*pending.back());
    pending.pop_back();
    const bool alternatives = for_each_alternative(*form, [&pending](const python::Node& value) {
      pending.push_back(&value);
      return true;
    });
    if (!alternatives && may_denote_as_spelled(state, *form, members)) return true;
  }
  return false;
}
