/*
 * Refuses type(f) and f.__class__ whenever f may be a function the script defines, recording each
 * under types.FunctionType. The names bound by def are collected from the whole node list once per
 * check. may_be_function follows a Name through the state's assignment table, recursing into each
 * assigned value. A depth limit, a list of keys on the current path and one budget unit per step
 * bound that recursion. Calls are scanned first; reads of __class__ are then passed to
 * for_each_attribute_read with a judge that applies the same test.
 */
#include "security/checks/function_types.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "security/resolution/attribute_reads.h"
#include "security/resolution/function_scopes.h"
#include "security/resolution/name_resolution.h"
#include "security/tables/name_classification.h"

namespace {

constexpr std::string_view FUNCTION_TYPE = "types.FunctionType";
constexpr std::string_view CLASS_ATTRIBUTE = "__class__";
constexpr std::string_view TYPE_MEMBERS[] = {"type"};

// A lambda, a name bound by `def`, or a name some assigned value of which is
// one. Past the depth limit or the budget the answer is no: the other checks
// then fail closed on the same budget.
bool may_be_function(AnalysisState& state, const FunctionNames& functions, const python::Node& expr,
                     std::uint64_t depth, VisitingList& visiting) {
  // One unit is spent per expression examined, including every assigned value reached through
  // recursion.
  if (depth > MAX_RESOLUTION_DEPTH || !take_unit(state)) return false;
  if (expr.kind == python::NodeKind::Lambda) return true;
  const auto* name = python::node_cast<python::Name>(&expr);
  if (name == nullptr) return false;
  // The match is on the identifier alone, whatever the scope: a def named f anywhere makes every
  // Name f a function.
  if (functions.contains(name->id)) return true;
  const BindingKey key = binding_key(state, *name);
  const auto assigned = state.assignments.find(key);
  if (assigned == state.assignments.end()) return false;
  // Stops cycles such as a = b; b = a: a key already on the current path answers no instead of
  // recursing until the depth limit.
  if (std::find(visiting.begin(), visiting.end(), key) != visiting.end()) return false;
  visiting.push_back(key);
  const bool function = std::any_of(assigned->second.begin(), assigned->second.end(), [&](const python::Node* value) {
    return may_be_function(state, functions, *value, depth + 1, visiting);
  });
  // Popped after its values are tried, so the list guards only the current path and the same key
  // may be reached again along another branch.
  visiting.pop_back();
  return function;
}

// type(x) with the one argument x: the builtin type, however it is reached.
const python::Node* type_argument(AnalysisState& state, const python::Call& call) {
  // Only one positional argument with no keywords is accepted. type(*args) is skipped because its
  // argument count is unknown.
  if (call.args().size() != 1 || !call.keywords().empty()) return nullptr;
  if (call.args()[0]->kind == python::NodeKind::Starred) return nullptr;
  const CandidateList callees = callee_names(state, *call.func, TYPE_MEMBERS);
  const bool builtin_type = std::any_of(callees.begin(), callees.end(), [](const std::string& callee) {
    // Stripping the builtins prefix lets builtins.type match as well as a bare type.
    return strip_builtins_prefix(callee) == "type";
  });
  return builtin_type ? call.args()[0] : nullptr;
}

}  // namespace

FunctionNames defined_function_names(std::span<const python::FlatNode> nodes) {
  FunctionNames names;
  for (const python::FlatNode& entry : nodes) {
    if (const auto* definition = python::node_cast<python::FunctionDef>(entry.node)) names.insert(definition->name->id);
  }
  return names;
}

bool is_script_function(AnalysisState& state, const FunctionNames& functions, const python::Node& expr) {
  VisitingList visiting;
  return may_be_function(state, functions, expr, 0, visiting);
}

void check_function_types(AnalysisState& state, std::span<const python::FlatNode> nodes) {
  const FunctionNames functions = defined_function_names(nodes);
  // The finding's line is the line of the type(...) call.
  const auto refuse = [&state](const python::Node& where) {
    record_finding(state, GuardCategory::AnalysisBypass, std::string(FUNCTION_TYPE), line_of(state, where));
  };
  for (const python::FlatNode& entry : nodes) {
    if (state.overflow) return;
    const auto* call = python::node_cast<python::Call>(entry.node);
    if (call == nullptr) continue;
    const python::Node* argument = type_argument(state, *call);
    if (argument != nullptr && is_script_function(state, functions, *argument)) refuse(*call);
  }
  // Only __class__ passes this filter, which is why the judge ignores the attribute name it
  // receives.
  const auto wanted = [](std::string_view attribute) { return attribute == CLASS_ATTRIBUTE; };
  const auto judge = [&](const python::Node& object, std::string_view, std::uint64_t line) {
    if (is_script_function(state, functions, object)) {
      record_finding(state, GuardCategory::AnalysisBypass, std::string(FUNCTION_TYPE), line);
    }
  };
  for_each_attribute_read(state, nodes, wanted, judge);
}
