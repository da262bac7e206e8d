#include "security/paths/folded_prefix.h"

#include "security/paths/fold_path.h"
#include "security/resolution/function_scopes.h"

namespace {

using Prefix = std::optional<std::string>;

Prefix prefix_at(AnalysisState& state, const python::Node& expr, std::uint64_t depth);

Prefix sum_prefix(AnalysisState& state, const python::BinOp& sum, std::uint64_t depth) {
  std::optional<std::string> left = fold_path(state, *sum.left, depth + 1);
  if (!left) return prefix_at(state, *sum.left, depth + 1);
  if (Prefix right = prefix_at(state, *sum.right, depth + 1)) left->append(*right);
  return left;
}

Prefix name_prefix(AnalysisState& state, const python::Name& name, std::uint64_t depth) {
  const BindingKey key = binding_key(state, name);
  const auto assigned = state.assignments.find(key);
  const auto count = state.binding_counts.find(key);
  // A star import that may also bind the name adds a value not known before
  // the run, which leaves the assigned value's beginning one it may have.
  const bool bound_once = assigned != state.assignments.end() && assigned->second.size() == 1 &&
                          count != state.binding_counts.end() && count->second == 1;
  if (!bound_once) return std::nullopt;
  return prefix_at(state, *assigned->second.front(), depth + 1);
}

// Each step of the left spine costs a unit and a level of the same depth
// limit as folding, so a long chain of `+` is cut short.
Prefix prefix_at(AnalysisState& state, const python::Node& expr, std::uint64_t depth) {
  if (depth >= MAX_FOLD_DEPTH || !take_unit(state)) return std::nullopt;
  if (std::optional<std::string> whole = fold_path(state, expr, depth)) return whole;
  if (state.overflow) return std::nullopt;
  if (const auto* joined = python::node_cast<python::JoinedStr>(&expr)) return literal_prefix(*joined);
  if (const auto* sum = python::node_cast<python::BinOp>(&expr); sum != nullptr && sum->op == python::Operator::Add) {
    return sum_prefix(state, *sum, depth);
  }
  if (const auto* name = python::node_cast<python::Name>(&expr)) return name_prefix(state, *name, depth);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> folded_prefix(AnalysisState& state, const python::Node& expr) {
  return prefix_at(state, expr, 0);
}

std::optional<std::string> literal_prefix(const python::JoinedStr& joined) {
  std::string text;
  for (const python::Node* part : joined.parts) {
    const auto* literal = python::node_cast<python::StringLiteral>(part);
    if (literal == nullptr || literal->is_bytes) break;
    text.append(literal->value);
  }
  if (text.empty()) return std::nullopt;
  return text;
}
