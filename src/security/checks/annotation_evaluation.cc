/*
 * Flags any call that passes a keyword eval_str whose value is not a literal False, None or 0. The
 * keyword may be named directly or be a key of a dictionary display unpacked with **.
 * check_annotation_evaluation walks the flattened nodes, check_call picks the eval_str values out
 * of each call, and judge_value records an AnalysisBypass finding at the call's line.
 */
#include "security/checks/annotation_evaluation.h"

#include <string>

#include "security/tables/string_literal.h"

namespace {

constexpr std::string_view EVAL_STR = "eval_str";

void judge_value(AnalysisState& state, const python::Node& value, std::uint64_t line) {
  // A literal that switches the setting off is no finding; any other value is one, even a name
  // bound to False.
  if (is_false_literal(value)) return;
  const auto* constant = python::node_cast<python::Constant>(&value);
  const bool literal_true = constant != nullptr && constant->value_kind == python::ConstantKind::True;
  record_finding(state, GuardCategory::AnalysisBypass, literal_true ? "eval_str=True" : "eval_str=...", line);
}

// f(**{'eval_str': True}): the literal keys of an unpacked dictionary display.
void judge_unpacked(AnalysisState& state, const python::Dict& mapping, std::uint64_t line) {
  for (std::uint32_t i = 0; i < mapping.keys.size(); ++i) {
    // A null key has no name to compare and is passed over.
    if (mapping.keys[i] == nullptr) continue;
    if (string_literal_value(*mapping.keys[i]) == EVAL_STR) judge_value(state, *mapping.values[i], line);
  }
}

void check_call(AnalysisState& state, const python::Call& call) {
  for (const python::Keyword* keyword : call.keywords()) {
    if (keyword->arg != nullptr) {
      if (keyword->arg->id == EVAL_STR) judge_value(state, *keyword->value, line_of(state, call));
    } else if (const auto* mapping = python::node_cast<python::Dict>(keyword->value)) {
      judge_unpacked(state, *mapping, line_of(state, call));
    }
  }
}

}  // namespace

bool is_false_literal(const python::Node& value) {
  const auto* constant = python::node_cast<python::Constant>(&value);
  if (constant == nullptr) return false;
  switch (constant->value_kind) {
    case python::ConstantKind::False:
    case python::ConstantKind::None: return true;
    // An integer too large to hold is never zero, so only a held 0 counts as off.
    case python::ConstantKind::Int: return !constant->int_too_large && constant->int_value == 0;
    default: return false;
  }
}

void check_annotation_evaluation(AnalysisState& state, std::span<const python::FlatNode> nodes) {
  for (const python::FlatNode& entry : nodes) {
    if (const auto* call = python::node_cast<python::Call>(entry.node)) check_call(state, *call);
  }
}
