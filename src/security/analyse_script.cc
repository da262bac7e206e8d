#include "security/analyse_script.h"

#include <exception>
#include <limits>
#include <string>

#include "python/parser.h"
#include "python/tokenizer.h"
#include "security/check_nodes.h"
#include "security/class_body_bindings.h"
#include "security/stack_growth.h"
#include "security/unknown_name_warnings.h"

namespace {

// The binding pass's view of one node: its bindings are recorded only for
// names that they bind as bare names (see ClassBodyBindings).
struct Binder {
  AnalysisState& state;
  const ClassBodyBindings& classes;
  const python::Node& node;

  bool binds(std::string_view name) const { return classes.binds_bare_name(node, name); }
  void count(std::string_view name) const {
    if (binds(name)) count_binding(state, name);
  }
};

void bind_import(const Binder& binder, const python::Import& import) {
  for (const python::Alias* alias : import.names) {
    const std::string_view module = alias->name->id;
    const std::string_view bound = alias->asname != nullptr ? alias->asname->id : module.substr(0, module.find('.'));
    if (!binder.binds(bound)) continue;
    binder.state.imports[bound].emplace_back(alias->asname != nullptr ? module : bound);
    count_binding(binder.state, bound);
  }
}

void bind_import_from(const Binder& binder, const python::ImportFrom& import) {
  AnalysisState& state = binder.state;
  const bool absolute = import.level == 0 && import.module != nullptr;
  const std::string_view module = absolute ? import.module->id : std::string_view();
  for (const python::Alias* alias : import.names) {
    const std::string_view name = alias->name->id;
    if (name == "*") {
      if (absolute) state.star_imports.emplace_back(module);
      continue;
    }
    const std::string_view bound = alias->asname != nullptr ? alias->asname->id : name;
    if (!binder.binds(bound)) continue;
    if (absolute) {
      std::string origin(module);
      origin.push_back('.');
      origin.append(name);
      // A long module name imported under many names must not multiply.
      if (!charge_text(state, origin.size())) return;
      state.imports[bound].push_back(std::move(origin));
    }
    count_binding(state, bound);
  }
}

void bind_assignment_target(const Binder& binder, const python::Node* target, const python::Node* value) {
  const auto* name = python::node_cast<python::Name>(target);
  if (name != nullptr && binder.binds(name->id)) binder.state.assignments[name->id].push_back(value);
}

void count_identifier(const Binder& binder, const python::Identifier* identifier) {
  if (identifier != nullptr) binder.count(identifier->id);
}

void bind_node(const Binder& binder) {
  using python::NodeKind;
  const python::Node& node = binder.node;
  switch (node.kind) {
    case NodeKind::FunctionDef: count_identifier(binder, static_cast<const python::FunctionDef&>(node).name); break;
    case NodeKind::ClassDef: count_identifier(binder, static_cast<const python::ClassDef&>(node).name); break;
    case NodeKind::Assign: {
      const auto& assign = static_cast<const python::Assign&>(node);
      for (const python::Node* target : assign.targets) bind_assignment_target(binder, target, assign.value);
      break;
    }
    case NodeKind::AnnAssign: {
      const auto& assign = static_cast<const python::AnnAssign&>(node);
      if (assign.value != nullptr) bind_assignment_target(binder, assign.target, assign.value);
      break;
    }
    case NodeKind::Import: bind_import(binder, static_cast<const python::Import&>(node)); break;
    case NodeKind::ImportFrom: bind_import_from(binder, static_cast<const python::ImportFrom&>(node)); break;
    case NodeKind::Name: {
      const auto& name = static_cast<const python::Name&>(node);
      if (name.ctx != python::ExprContext::Load) binder.count(name.id);
      break;
    }
    case NodeKind::ExceptHandler: count_identifier(binder, static_cast<const python::ExceptHandler&>(node).name); break;
    case NodeKind::MatchMapping: count_identifier(binder, static_cast<const python::MatchMapping&>(node).rest); break;
    case NodeKind::MatchStar: count_identifier(binder, static_cast<const python::MatchStar&>(node).name); break;
    case NodeKind::MatchAs: count_identifier(binder, static_cast<const python::MatchAs&>(node).name); break;
    case NodeKind::Parameter: count_identifier(binder, static_cast<const python::Parameter&>(node).name); break;
    default: break;
  }
}

AnalysisReport take_report(AnalysisState& state) {
  AnalysisReport report;
  report.findings.reserve(state.findings.size());
  while (!state.findings.empty())
    report.findings.push_back(std::move(state.findings.extract(state.findings.begin()).value()));
  report.warnings = std::move(state.warnings);
  return report;
}

}  // namespace

std::uint64_t token_budget(std::size_t script_bytes) {
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t length = script_bytes;
  if (length > (MAX - 1024) / 2) return MAX;
  return 2 * length + 1024;
}

std::optional<std::string_view> token_prepass(std::string_view script) {
  python::Tokenizer tokenizer(script);
  return scan_tokens(token_budget(script.size()), [&] { return tokenizer.next(); });
}

void record_bindings(AnalysisState& state, std::span<const python::FlatNode> nodes) {
  const ClassBodyBindings classes = find_class_body_bindings(nodes);
  for (const python::FlatNode& entry : nodes) {
    if (state.overflow) return;
    bind_node(Binder{state, classes, *entry.node});
  }
}

AnalysisReport analyse_script(std::string_view script, const GuardContext& context) {
  if (const auto limit = token_prepass(script)) return single_finding_report(*limit);

  // The parse recurses as deep as the script nests; it gets a fresh stack
  // when little of the current one is left.
  // An exception on the fresh stack's thread is carried back and rethrown here.
  std::optional<python::SyntaxTree> tree;
  std::exception_ptr failure;
  const bool parsed = run_with_stack(PARSE_RED_ZONE, PARSE_STACK_SEGMENT, [&] {
    try {
      tree.emplace(python::parse_module(script));
    } catch (...) {
      failure = std::current_exception();
    }
  });
  if (failure) std::rethrow_exception(failure);
  if (!parsed || !tree) return single_finding_report(ANALYSIS_FAILED);
  if (!tree->ok()) {
    AnalysisReport report;
    report.warnings.emplace_back(SYNTAX_ERROR_WARNING);
    return report;
  }

  AnalysisState state = make_analysis_state(script, context);
  const std::vector<python::FlatNode> nodes = python::flatten_nodes(tree->module());
  record_bindings(state, nodes);
  warn_unknown_character_names(state, *tree);
  check_nodes(state, nodes);
  if (state.overflow) return single_finding_report(RESOLUTION_TOO_COMPLEX);
  return take_report(state);
}
