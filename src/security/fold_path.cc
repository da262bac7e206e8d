#include "security/fold_path.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "security/attribute_reads.h"
#include "security/name_classification.h"
#include "security/name_resolution.h"
#include "security/path_constants.h"
#include "security/path_text.h"
#include "security/user_home.h"

namespace {

using Folded = std::optional<std::string>;

// Charges a folded text against the text allowance; none when it is used up.
Folded charged(AnalysisState& state, std::string text) {
  if (!charge_text(state, text.size())) return std::nullopt;
  return text;
}

// The text with its leading "~" or "~user" expanded, charged; none when the
// user is beyond the lookups of one analysis.
Folded charged_expansion(AnalysisState& state, std::string_view text) {
  Folded expanded = expand_user_home(state, text);
  if (!expanded) return std::nullopt;
  return charged(state, std::move(*expanded));
}

// Text and bytes literals alike: open(b'/etc/x', 'w') writes /etc/x.
Folded fold_literal(AnalysisState& state, const python::Constant& constant) {
  if (constant.value_kind != python::ConstantKind::Str && constant.value_kind != python::ConstantKind::Bytes) {
    return std::nullopt;
  }
  return charged(state, constant.string_value());
}

Folded fold_replacement_field(AnalysisState& state, const python::FormattedValue& field, std::uint64_t depth) {
  if (field.conversion != python::NO_CONVERSION || field.format_spec != nullptr || field.self_documenting) {
    return std::nullopt;
  }
  return fold_path(state, *field.value, depth + 1);
}

Folded fold_joined_string(AnalysisState& state, const python::JoinedStr& joined, std::uint64_t depth) {
  std::string text;
  for (const python::Node* part : joined.parts) {
    if (const auto* literal = python::node_cast<python::StringLiteral>(part)) {
      if (literal->is_bytes) return std::nullopt;
      text.append(literal->value);
    } else if (const auto* field = python::node_cast<python::FormattedValue>(part)) {
      const Folded value = fold_replacement_field(state, *field, depth);
      if (!value) return std::nullopt;
      text.append(*value);
    } else {
      return std::nullopt;
    }
  }
  return charged(state, std::move(text));
}

Folded fold_name(AnalysisState& state, const python::Name& name, std::uint64_t depth) {
  const auto assigned = state.assignments.find(name.id);
  const auto count = state.binding_counts.find(name.id);
  // A star import may bind the name too, so no name it may bind is fixed;
  // QVT_WORK_DIR is the server's own, which no module exports.
  const bool bound_once_by_assignment = assigned != state.assignments.end() && assigned->second.size() == 1 &&
                                        count != state.binding_counts.end() && count->second == 1 &&
                                        state.star_imports.empty();
  if (bound_once_by_assignment) return fold_path(state, *assigned->second.front(), depth + 1);
  if (name.id == "QVT_WORK_DIR" && count == state.binding_counts.end()) return charged(state, state.work_dir);
  if (const auto constant = path_constant(state, name)) return charged(state, std::string(*constant));
  return std::nullopt;
}

Folded fold_binary(AnalysisState& state, const python::BinOp& binary, std::uint64_t depth) {
  if (binary.op != python::Operator::Add && binary.op != python::Operator::Div) return std::nullopt;
  Folded left = fold_path(state, *binary.left, depth + 1);
  if (!left) return std::nullopt;
  Folded right = fold_path(state, *binary.right, depth + 1);
  if (!right) return std::nullopt;
  if (binary.op == python::Operator::Add) return charged(state, *left + *right);
  const std::array<std::string, 2> parts = {std::move(*left), std::move(*right)};
  return charged(state, join_path_text(parts));
}

// Folds every positional argument; none when one of them does not fold.
std::optional<std::vector<std::string>> fold_arguments(AnalysisState& state, const python::Call& call,
                                                       std::uint64_t depth) {
  std::vector<std::string> texts;
  texts.reserve(call.args().size());
  for (const python::Node* argument : call.args()) {
    Folded text = fold_path(state, *argument, depth + 1);
    if (!text) return std::nullopt;
    texts.push_back(std::move(*text));
  }
  return texts;
}

// Methods of a path object that keep or extend a folded path.
Folded fold_method_call(AnalysisState& state, const python::Call& call, const AttributeRead& method,
                        std::uint64_t depth, bool& handled) {
  const std::string_view attr = method.attr;
  if ((attr == "resolve" || attr == "absolute" || attr == "expanduser") && call.args().empty()) {
    Folded object = fold_path(state, *method.object, depth + 1);
    if (!object) return std::nullopt;
    handled = true;
    if (attr == "expanduser") return charged_expansion(state, *object);
    return object;
  }
  if (attr == "joinpath") {
    handled = true;
    Folded object = fold_path(state, *method.object, depth + 1);
    if (!object) return std::nullopt;
    auto arguments = fold_arguments(state, call, depth);
    if (!arguments) return std::nullopt;
    arguments->insert(arguments->begin(), std::move(*object));
    return charged(state, join_path_text(*arguments));
  }
  return std::nullopt;
}

// A call of a known path function, its callee resolved to exactly one name.
Folded fold_function_call(AnalysisState& state, const python::Call& call, const CandidateList& callee,
                          std::uint64_t depth) {
  if (callee.size() != 1) return std::nullopt;
  const auto known = classify_path_function(canonical_module_name(callee.front()));
  if (!known) return std::nullopt;
  const PathFunction function = *known;
  auto arguments = fold_arguments(state, call, depth);
  if (!arguments) return std::nullopt;
  switch (function) {
    case PathFunction::PathClass:
      return charged(state, arguments->empty() ? std::string(".") : join_path_text(*arguments));
    case PathFunction::PathHome: return charged_expansion(state, "~");
    case PathFunction::Join:
      if (arguments->empty()) return std::nullopt;
      return charged(state, join_path_text(*arguments));
    default: break;
  }
  if (arguments->size() != 1) return std::nullopt;
  std::string& text = arguments->front();
  switch (function) {
    case PathFunction::Identity: return std::move(text);
    case PathFunction::Dirname: return charged(state, dirname_text(text));
    case PathFunction::Normpath: return charged(state, normalize_path_text(text));
    case PathFunction::Expanduser: return charged_expansion(state, text);
    default: return std::nullopt;
  }
}

// Only path objects have a parent; os.path.dirname keeps posixpath's rule.
Folded fold_parent(AnalysisState& state, const python::Node& object, std::uint64_t depth) {
  const Folded value = fold_path(state, object, depth + 1);
  if (!value) return std::nullopt;
  return charged(state, pathlib_parent_text(*value));
}

// The callee's candidates with `.__call__` taken off. Under a star import a
// free callee name is also itself (a builtin) when the module does not bind
// it; no builtin but str folds a path, so that candidate is left out and the
// star-imported name alone decides (from pathlib import * gives Path).
CandidateList callee_candidates(AnalysisState& state, const python::Node& callee) {
  VisitingList visiting;
  CandidateList candidates = resolve_expr_names(state, callee, 0, visiting);
  for (std::string& candidate : candidates) candidate.resize(without_call_suffix(candidate).size());
  // The same name reached twice (os imported twice) is still one function.
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  const auto* name = python::node_cast<python::Name>(&callee);
  if (name != nullptr && !state.star_imports.empty() && !state.binding_counts.contains(name->id)) {
    std::erase(candidates, name->id);
  }
  return candidates;
}

Folded fold_call(AnalysisState& state, const python::Call& call, std::uint64_t depth) {
  if (!call.keywords().empty()) return std::nullopt;
  if (const auto read = read_attribute(state, call)) {  // getattr(p, 'parent')
    if (read->attr != "parent") return std::nullopt;
    return fold_parent(state, *read->object, depth);
  }
  const python::Node& callee = effective_callee(state, *call.func);
  const CandidateList candidates = callee_candidates(state, callee);
  if (const auto method = read_attribute(state, callee)) {
    bool handled = false;
    Folded folded = fold_method_call(state, call, *method, depth, handled);
    if (handled) return folded;
  }
  return fold_function_call(state, call, candidates, depth);
}

}  // namespace

std::optional<std::string> fold_path(AnalysisState& state, const python::Node& expr, std::uint64_t depth) {
  if (depth >= MAX_FOLD_DEPTH) return std::nullopt;
  if (!take_unit(state)) return std::nullopt;
  switch (expr.kind) {
    case python::NodeKind::Constant: return fold_literal(state, static_cast<const python::Constant&>(expr));
    case python::NodeKind::JoinedStr:
      return fold_joined_string(state, static_cast<const python::JoinedStr&>(expr), depth);
    case python::NodeKind::Name: return fold_name(state, static_cast<const python::Name&>(expr), depth);
    case python::NodeKind::BinOp: return fold_binary(state, static_cast<const python::BinOp&>(expr), depth);
    case python::NodeKind::Attribute: {
      const auto& attribute = static_cast<const python::Attribute&>(expr);
      if (const auto constant = path_constant(state, expr)) return charged(state, std::string(*constant));
      if (attribute.attr->id != "parent") return std::nullopt;
      return fold_parent(state, *attribute.value, depth);
    }
    case python::NodeKind::Call: return fold_call(state, static_cast<const python::Call&>(expr), depth);
    default: return std::nullopt;
  }
}

std::optional<std::string> expand_user_home(AnalysisState& state, std::string_view text) {
  bool beyond_lookups = false;
  const UserHomeLookup lookup = [&state, &beyond_lookups](std::string_view user) -> std::optional<std::string> {
    if (const auto known = state.user_homes.find(std::string(user)); known != state.user_homes.end()) {
      return known->second;
    }
    if (state.user_homes.size() >= MAX_USER_LOOKUPS) {
      beyond_lookups = true;
      return std::nullopt;
    }
    if (state.containment_allowance < USER_LOOKUP_COST) {
      state.containment_allowance = 0;
      state.overflow = true;
      return std::nullopt;
    }
    state.containment_allowance -= USER_LOOKUP_COST;
    std::optional<std::string> directory = user_home_directory(user);
    state.user_homes.emplace(user, directory);
    return directory;
  };
  std::string expanded = expand_home(state.home, text, lookup);
  if (beyond_lookups) return std::nullopt;
  return expanded;
}
