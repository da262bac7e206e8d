/*
 * Finds stores that make Blender run Python code the analysis cannot see, and records
 * AnalysisBypass findings for them. The first pass over the flattened nodes sends plain, annotated
 * and augmented assignments and setattr calls to judge_target or judge_store; the script's own
 * function names are gathered before it. A literal driver expression is not refused but queued in
 * state.statement_texts for later analysis. A second pass over attribute reads refuses a new read
 * from a script_directories object.
 */
#include "security/checks/blender_code_settings.h"

#include <algorithm>
#include <optional>
#include <string>

#include "security/checks/annotation_evaluation.h"
#include "security/checks/function_types.h"
#include "security/resolution/attribute_reads.h"
#include "security/resolution/name_resolution.h"
#include "security/tables/name_classification.h"
#include "security/tables/string_literal.h"

namespace {

constexpr std::string_view DRIVER_EXPRESSION = "expression";
constexpr std::string_view TEXT_MODULE = "use_module";
constexpr std::string_view SCRIPT_DIRECTORY = "script_directory";
constexpr std::string_view SCRIPT_DIRECTORIES = "script_directories";
constexpr std::string_view NEW_ENTRY = "new";
constexpr std::string_view SETTER_MEMBERS[] = {"setattr"};
constexpr std::string_view DRIVER_NAMESPACE = "bpy.app.driver_namespace";

void refuse(AnalysisState& state, std::string_view message, std::uint64_t line) {
  record_finding(state, GuardCategory::AnalysisBypass, std::string(message), line);
}

// `value` is null for an augmented assignment, whose value is the old one
// changed.
void judge_store(AnalysisState& state, std::string_view attribute, const python::Node* value, std::uint64_t line) {
  // A literal expression is queued with its line to be analysed as script text. A missing or
  // non-literal value is refused instead, and so is one met once text_nesting has reached
  // MAX_TEXT_NESTING, so texts within texts stop at that depth.
  if (attribute == DRIVER_EXPRESSION) {
    std::optional<std::string> text;
    if (value != nullptr) text = string_literal_value(*value);
    if (!text || state.text_nesting >= MAX_TEXT_NESTING) {
      refuse(state, "driver.expression", line);
    } else {
      state.statement_texts.push_back(StatementText{std::move(*text), line, "driver.expression"});
    }
  } else if (attribute == TEXT_MODULE) {
    // An augmented store has no value and is always refused; only a literal False, None or 0
    // passes.
    if (value == nullptr || !is_false_literal(*value)) refuse(state, "Text.use_module", line);
  } else if (attribute == SCRIPT_DIRECTORY) {
    // Any value is refused here, even a literal False.
    refuse(state, SCRIPT_DIRECTORY, line);
  }
}

bool is_driver_namespace(AnalysisState& state, const python::Node& object) {
  VisitingList visiting;
  const CandidateList names = resolve_expr_names(state, object, 1, visiting);
  return std::any_of(names.begin(), names.end(), [](const std::string& name) { return name == DRIVER_NAMESPACE; });
}

// A name put into the drivers' namespace is what a driver's expression
// reads by that name, which the analysis of the expression does not follow:
// only the script's own functions (the documented use) may go there.
void judge_namespace_store(AnalysisState& state, const python::Subscript& item, const python::Node* value,
                           const FunctionNames& functions, std::uint64_t line) {
  if (!is_driver_namespace(state, *item.value)) return;
  // An augmented item store has a null value and is always refused.
  if (value == nullptr || !is_script_function(state, functions, *value)) {
    refuse(state, std::string(DRIVER_NAMESPACE) + "[...] =", line);
  }
}

void judge_target(AnalysisState& state, const python::Node* target, const python::Node* value,
                  const FunctionNames& functions, std::uint64_t line) {
  if (const auto* attribute = python::node_cast<python::Attribute>(target)) {
    judge_store(state, attribute->attr->id, value, line);
  } else if (const auto* item = python::node_cast<python::Subscript>(target)) {
    judge_namespace_store(state, *item, value, functions, line);
  } else if (value == nullptr && is_driver_namespace(state, *target)) {
    refuse(state, std::string(DRIVER_NAMESPACE) + " |= ...", line);
  }
}

// setattr(x, 'expression', value) stores as x.expression = value does.
void judge_setter(AnalysisState& state, const python::Call& call) {
  // Only a call with exactly three positional arguments, the value not starred, is judged;
  // keywords are ignored.
  if (call.args().size() != 3 || call.args()[2]->kind == python::NodeKind::Starred) return;
  const CandidateList callees = callee_names(state, *call.func, SETTER_MEMBERS);
  // It is enough for one candidate callee to be setattr, and a builtins-qualified setattr counts
  // the same once its prefix is stripped.
  if (std::none_of(callees.begin(), callees.end(),
                   [](const std::string& callee) { return strip_builtins_prefix(callee) == "setattr"; })) {
    return;
  }
  // A name that is not a literal string is not judged.
  if (const auto name = string_literal_value(*call.args()[1])) {
    judge_store(state, *name, call.args()[2], line_of(state, call));
  }
}

void judge_node(AnalysisState& state, const python::FlatNode& entry, const FunctionNames& functions) {
  const std::uint64_t line = line_of(state, *entry.node);
  switch (entry.kind) {
    case python::NodeKind::Assign: {
      const auto& assign = static_cast<const python::Assign&>(*entry.node);
      for (const python::Node* target : assign.targets) judge_target(state, target, assign.value, functions, line);
      break;
    }
    case python::NodeKind::AnnAssign: {
      const auto& assign = static_cast<const python::AnnAssign&>(*entry.node);
      // An annotation without a value stores nothing.
      if (assign.value != nullptr) judge_target(state, assign.target, assign.value, functions, line);
      break;
    }
    case python::NodeKind::AugAssign:
      judge_target(state, static_cast<const python::AugAssign&>(*entry.node).target, nullptr, functions, line);
      break;
    case python::NodeKind::Call: judge_setter(state, static_cast<const python::Call&>(*entry.node)); break;
    default: break;
  }
}

// The object a new script directory is added to: read as
// `x.script_directories`, or a name assigned such a read.
bool is_script_directories(AnalysisState& state, const python::Node& object) {
  // A direct attribute read is decided by its attribute alone; otherwise the object's resolved
  // names are tested.
  if (const auto read = read_attribute(state, object)) return read->attr == SCRIPT_DIRECTORIES;
  VisitingList visiting;
  const CandidateList names = resolve_expr_names(state, object, 1, visiting);
  return std::any_of(names.begin(), names.end(), [](const std::string& name) {
    // The name must end in script_directories right after a dot: 'prefs.script_directories'
    // passes, while 'script_directories' and 'my_script_directories' do not.
    return name.size() > SCRIPT_DIRECTORIES.size() && name.ends_with(SCRIPT_DIRECTORIES) &&
           name[name.size() - SCRIPT_DIRECTORIES.size() - 1] == '.';
  });
}

}  // namespace

void check_blender_code_settings(AnalysisState& state, std::span<const python::FlatNode> nodes) {
  // The names are gathered over all nodes first, so a function defined below its store into the
  // namespace still counts.
  const FunctionNames functions = defined_function_names(nodes);
  for (const python::FlatNode& entry : nodes) {
    // Once the state overflows, no further node is judged and the second pass is skipped.
    if (state.overflow) return;
    judge_node(state, entry, functions);
  }
  // Only reads of an attribute named new are judged, by the object they are read from.
  const auto wanted = [](std::string_view attribute) { return attribute == NEW_ENTRY; };
  const auto judge = [&state](const python::Node& object, std::string_view, std::uint64_t line) {
    if (is_script_directories(state, object)) refuse(state, "script_directories.new", line);
  };
  for_each_attribute_read(state, nodes, wanted, judge);
}
