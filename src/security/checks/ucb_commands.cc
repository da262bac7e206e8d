/*
 * Finds UCB Command structs whose name may be "delete" and records each as a FileDeletion finding.
 * A Command is either a createUnoStruct call whose first argument may fold to the struct's type
 * name or a call whose callee resolves to that type. Calls are judged by the name they give at
 * construction. Assignments are judged by a later store to the Name field of an object that
 * made_by traces to such a call.
 */
#include "security/checks/ucb_commands.h"

#include <algorithm>
#include <string>

#include "security/paths/fold_path.h"
#include "security/resolution/name_resolution.h"
#include "security/resolution/object_methods.h"
#include "security/resolution/object_origin.h"
#include "security/tables/name_classification.h"
#include "security/tables/string_literal.h"

namespace {

constexpr std::string_view COMMAND_STRUCT = "com.sun.star.ucb.Command";
constexpr std::string_view STRUCT_FACTORY = "createUnoStruct";
constexpr std::string_view NAME_FIELD = "Name";
constexpr std::string_view DELETE_COMMAND = "delete";
constexpr std::string_view COMMAND_MEMBERS[] = {"Command"};

// A bare name is matched by its spelling alone, whatever it is bound to; any other callee is
// matched by the call's method_name.
bool is_struct_factory_call(AnalysisState& state, const python::Call& call) {
  if (const auto* name = python::node_cast<python::Name>(call.func)) return name->id == STRUCT_FACTORY;
  return method_name(state, call) == STRUCT_FACTORY;
}

// True when one of the texts the value may fold to equals `text`; a missing or starred argument
// gives false, and the fold's unknown flag is ignored, so an unknown text matches nothing.
bool may_be_text(AnalysisState& state, const python::Node* value, std::string_view text) {
  if (value == nullptr || value->kind == python::NodeKind::Starred) return false;
  const FoldedTexts texts = fold_path_texts(state, *value, 0);
  return std::find(texts.texts.begin(), texts.texts.end(), text) != texts.texts.end();
}

const python::Node* positional(const python::Call& call, std::size_t index) {
  return index < call.args().size() ? call.args()[index] : nullptr;
}

bool makes_command_struct(AnalysisState& state, const python::Call& call) {
  return is_struct_factory_call(state, call) && may_be_text(state, positional(call, 0), COMMAND_STRUCT);
}

bool calls_command_class(AnalysisState& state, const python::Call& call) {
  const CandidateList callees = callee_names(state, *call.func, COMMAND_MEMBERS);
  return std::any_of(callees.begin(), callees.end(),
                     [](const std::string& callee) { return canonical_module_name(callee) == COMMAND_STRUCT; });
}

// A Command is made by the struct factory given its name, or by its class.
bool makes_command(AnalysisState& state, const python::Call& call) {
  return makes_command_struct(state, call) || calls_command_class(state, call);
}

constexpr ObjectKind COMMAND = {{}, makes_command};

// The name a call that makes a Command gives it, or null.
const python::Node* given_name(AnalysisState& state, const python::Call& call) {
  // The factory's second positional argument is the name:
  // `createUnoStruct("com.sun.star.ucb.Command", "delete")` gives "delete".
  if (makes_command_struct(state, call)) return positional(call, 1);
  if (!calls_command_class(state, call)) return nullptr;
  for (const python::Keyword* keyword : call.keywords()) {
    // A Name= keyword takes precedence over the first positional argument.
    if (keyword->arg != nullptr && keyword->arg->id == NAME_FIELD) return keyword->value;
  }
  return positional(call, 0);
}

void refuse(AnalysisState& state, const python::Node& where) {
  record_finding(state, GuardCategory::FileDeletion, std::string(COMMAND_STRUCT) + " " + std::string(DELETE_COMMAND),
                 line_of(state, where));
}

void check_assignment(AnalysisState& state, const python::Assign& assign) {
  for (const python::Node* target : assign.targets) {
    const auto* field = python::node_cast<python::Attribute>(target);
    if (field == nullptr || field->attr->id != NAME_FIELD) continue;
    // The value and the object are both tested: `c.Name = "delete"` is refused only when c may
    // have been made by a Command call.
    if (may_be_text(state, assign.value, DELETE_COMMAND) && made_by(state, *field->value, COMMAND))
      refuse(state, assign);
  }
}

}  // namespace

void check_ucb_commands(AnalysisState& state, std::span<const python::FlatNode> nodes) {
  for (const python::FlatNode& entry : nodes) {
    if (state.overflow) return;
    if (const auto* call = python::node_cast<python::Call>(entry.node)) {
      // given_name returns null for a call that makes no Command, and may_be_text turns null into
      // false, so every call can be tested here without a check of its own.
      if (may_be_text(state, given_name(state, *call), DELETE_COMMAND)) refuse(state, *call);
    } else if (const auto* assign = python::node_cast<python::Assign>(entry.node)) {
      check_assignment(state, *assign);
    }
  }
}
