#include "security/checks/namespace_positions.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "security/checks/namespace_dictionaries.h"
#include "security/checks/timeit_statements.h"
#include "security/paths/fold_path.h"
#include "security/resolution/attribute_reads.h"
#include "security/resolution/function_scopes.h"
#include "security/resolution/name_resolution.h"
#include "security/resolution/namespace_names.h"
#include "security/tables/format_fields.h"

namespace {

// Builtins that, given the dictionary alone, take only its keys.
constexpr std::array<std::string_view, 7> KEY_ONLY_FUNCTIONS = {
    "len", "sorted", "list", "set", "frozenset", "tuple", "iter",
};

// Each namespace expression with the function whose dictionary it is.
using NamespaceExpressions = std::unordered_map<const python::Node*, std::string_view>;

NamespaceExpressions find_namespace_expressions(AnalysisState& state, std::span<const python::FlatNode> nodes) {
  NamespaceExpressions found;
  for (const python::FlatNode& entry : nodes) {
    if (entry.kind == python::NodeKind::Call) {
      if (const auto function = namespace_call(*entry.node)) found.emplace(entry.node, *function);
    } else if (const auto* name = python::node_cast<python::Name>(entry.node)) {
      if (name->ctx == python::ExprContext::Del) continue;
      if (const auto function = namespace_dictionary(state, *name)) found.emplace(name, *function);
    }
  }
  return found;
}

// The node each namespace expression stands in, in one pass: an argument's
// is its call (not the argument list), and the tree's own parent comes
// before that of a read made for a case pattern, which is added last.
std::unordered_map<const python::Node*, const python::Node*> find_parents(std::span<const python::FlatNode> nodes,
                                                                          const NamespaceExpressions& found) {
  std::unordered_map<const python::Node*, const python::Node*> parents;
  std::vector<const python::Node*> children;
  for (const python::FlatNode& entry : nodes) {
    if (const auto* call = python::node_cast<python::Call>(entry.node)) {
      for (const python::Node* argument : call->args()) children.push_back(argument);
      for (const python::Keyword* keyword : call->keywords()) children.push_back(keyword->value);
    }
    python::append_children(*entry.node, children);
    for (const python::Node* child : children) {
      if (found.contains(child)) parents.emplace(child, entry.node);
    }
    children.clear();
  }
  return parents;
}

bool is_key_only_function(AnalysisState& state, const python::Node& callee) {
  const auto* name = python::node_cast<python::Name>(&callee);
  if (name == nullptr ||
      std::find(KEY_ONLY_FUNCTIONS.begin(), KEY_ONLY_FUNCTIONS.end(), name->id) == KEY_ONLY_FUNCTIONS.end()) {
    return false;
  }
  VisitingList visiting;
  const CandidateList candidates = resolve_name_cached(state, binding_key(state, *name), 0, visiting);
  return candidates.size() == 1 && candidates.front() == name->id;
}

constexpr std::string_view TEMPLATE_MEMBERS[] = {"Template"};
constexpr std::string_view STRING_TEMPLATE = "string.Template";

// The texts of the expression when every one is known before the run.
std::optional<std::vector<std::string>> known_texts(AnalysisState& state, const python::Node& expr) {
  FoldedTexts folded = fold_path_texts(state, expr, 0);
  if (folded.unknown || folded.texts.empty()) return std::nullopt;
  return std::move(folded.texts);
}

// The names a call looks up in the dictionary it is given alone by the
// fields of a known text: "{name}".format_map(d) and
// string.Template("$name").substitute(d) (or safe_substitute). None for any
// other call.
std::optional<std::vector<std::string>> field_names(AnalysisState& state, const python::Call& call,
                                                    const python::Node& dictionary) {
  const auto* method = python::node_cast<python::Attribute>(call.func);
  if (method == nullptr || call.args().size() != 1 || call.args()[0] != &dictionary || !call.keywords().empty()) {
    return std::nullopt;
  }
  const std::string_view name = method->attr->id;
  const python::Node* text = method->value;
  if (name == "substitute" || name == "safe_substitute") {
    const auto* maker = python::node_cast<python::Call>(method->value);
    if (maker == nullptr || maker->args().size() != 1 || !maker->keywords().empty()) return std::nullopt;
    const CandidateList makers = callee_names(state, *maker->func, TEMPLATE_MEMBERS);
    if (makers.empty() || !std::all_of(makers.begin(), makers.end(),
                                       [](const std::string& candidate) { return candidate == STRING_TEMPLATE; })) {
      return std::nullopt;
    }
    text = maker->args()[0];
  } else if (name != "format_map") {
    return std::nullopt;
  }
  const auto texts = known_texts(state, *text);
  if (!texts) return std::nullopt;
  std::vector<std::string> names;
  for (const std::string& one : *texts) {
    for (std::string_view field : name == "format_map" ? format_string_names(one) : template_names(one)) {
      names.emplace_back(field);
    }
  }
  return names;
}

// Each name a format text looks up is a read of that name from the script's
// namespace; one the script does not bind is no key of it, unless a star
// import may have bound it (then it is refused as a computed key would be).
bool judge_field_names(AnalysisState& state, const python::Node& at, const std::vector<std::string>& names,
                       std::uint64_t line) {
  for (const std::string& name : names) {
    const auto bound = state.binding_counts.find(binding_key(state, at, name));
    if (bound == state.binding_counts.end()) {
      if (!state.star_imports.empty()) return false;
      continue;
    }
    judge_namespace_read(state, at, bound->first.name, line);
  }
  return true;
}

bool allowed_in_call(AnalysisState& state, const python::Call& call, const python::Node& expr) {
  // getattr(g, 'name') is the method read g.name, judged as one.
  if (const auto read = read_attribute(state, call); read && read->object == &expr) return true;
  if (const auto names = field_names(state, call, expr))
    return judge_field_names(state, call, *names, line_of(state, call));
  for (const python::Keyword* keyword : call.keywords()) {
    if (keyword->value != &expr) continue;
    // timeit's texts run in the namespace they are given, and are analysed as the script.
    return keyword->arg == nullptr || (keyword->arg->id == "globals" && is_timeit_call(state, call));
  }
  const bool alone = call.args().size() == 1 && call.keywords().empty() && call.args()[0] == &expr;
  return alone && is_key_only_function(state, *call.func);
}

bool is_membership_test(const python::Compare& compare, const python::Node& expr) {
  for (std::uint32_t i = 0; i < compare.comparators.size(); ++i) {
    if (compare.comparators[i] != &expr) continue;
    return compare.ops[i] == python::CmpOperator::In || compare.ops[i] == python::CmpOperator::NotIn;
  }
  return false;
}

bool is_name(const python::Node* node) { return node->kind == python::NodeKind::Name; }

// A text known before the run (a literal, a name assigned literals) formats
// with `%`; any other object's `__mod__` may be the script's own function.
bool is_known_text(AnalysisState& state, const python::Node& node) { return known_texts(state, node).has_value(); }

bool allowed_position(AnalysisState& state, const python::Node& expr, const python::Node& parent) {
  using python::NodeKind;
  if (const auto* name = python::node_cast<python::Name>(&expr);
      name != nullptr && name->ctx != python::ExprContext::Load) {
    // Binding the name anew hides nothing; `g |= {...}` writes through it.
    return parent.kind != NodeKind::AugAssign;
  }
  switch (parent.kind) {
    case NodeKind::Subscript: return static_cast<const python::Subscript&>(parent).value == &expr;
    case NodeKind::Attribute: return static_cast<const python::Attribute&>(parent).value == &expr;
    case NodeKind::Call: return allowed_in_call(state, static_cast<const python::Call&>(parent), expr);
    case NodeKind::Compare: return is_membership_test(static_cast<const python::Compare&>(parent), expr);
    case NodeKind::For: return static_cast<const python::For&>(parent).iter == &expr;
    case NodeKind::Comprehension: return static_cast<const python::Comprehension&>(parent).iter == &expr;
    case NodeKind::Assign: {
      const auto& assign = static_cast<const python::Assign&>(parent);
      return assign.value == &expr && std::all_of(assign.targets.begin(), assign.targets.end(), is_name);
    }
    case NodeKind::AnnAssign: {
      const auto& assign = static_cast<const python::AnnAssign&>(parent);
      return assign.value == &expr && is_name(assign.target);
    }
    case NodeKind::Expr: return true;
    case NodeKind::BinOp: {
      // "%(name)s" % locals() formats text from the values.
      const auto& operation = static_cast<const python::BinOp&>(parent);
      return operation.op == python::Operator::Mod && operation.right == &expr && is_known_text(state, *operation.left);
    }
    default: return false;
  }
}

}  // namespace

void check_namespace_positions(AnalysisState& state, std::span<const python::FlatNode> nodes) {
  const NamespaceExpressions found = find_namespace_expressions(state, nodes);
  if (found.empty() || state.overflow) return;
  const auto parents = find_parents(nodes, found);
  for (const auto& [expr, parent] : parents) {
    if (!take_unit(state)) return;
    if (allowed_position(state, *expr, *parent)) continue;
    record_finding(state, GuardCategory::AnalysisBypass, std::string(found.at(expr)) + "() as a value",
                   line_of(state, *expr));
  }
}
