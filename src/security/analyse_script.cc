/*
 * Analyses a Python script in stages. A token prepass under a budget that grows with the script's
 * size comes first, then a parse through run_with_stack; a failed parse yields ANALYSIS_FAILED,
 * and a syntax error yields only a warning. On a good tree, every binding in the flattened nodes
 * goes into the AnalysisState before the character-name warnings and the node checks run, so a
 * name bound late in the script is already recorded when the first node is checked.
 */
#include "security/analyse_script.h"

#include <exception>
#include <limits>
#include <string>

#include "python/parser.h"
#include "python/tokenizer.h"
#include "security/check_nodes.h"
#include "security/name_classification.h"
#include "security/path_objects.h"
#include "security/stack_growth.h"
#include "security/unknown_name_warnings.h"

namespace {

// Each alias appends one origin under the name it binds: `import a.b.c` binds `a` to `a`, and
// `import a.b as x` binds `x` to `a.b`. A name imported again gains another origin rather than
// losing the first.
void bind_import(AnalysisState& state, const python::Import& import) {
  for (const python::Alias* alias : import.names) {
    const std::string_view module = alias->name->id;
    if (alias->asname != nullptr) {
      state.imports[alias->asname->id].emplace_back(module);
      count_binding(state, alias->asname->id);
    } else {
      const std::string_view root = module.substr(0, module.find('.'));
      state.imports[root].emplace_back(root);
      count_binding(state, root);
    }
  }
}

// Only an absolute `from` import records an origin, as `module.name`: `from os import path as p`
// stores `os.path` under `p`. A relative one (level above zero) still counts the binding but
// records no origin.
void bind_import_from(AnalysisState& state, const python::ImportFrom& import) {
  const bool absolute = import.level == 0 && import.module != nullptr;
  const std::string_view module = absolute ? import.module->id : std::string_view();
  for (const python::Alias* alias : import.names) {
    const std::string_view name = alias->name->id;
    if (name == "*") {
      // Only a module whose namespace holds something the guard judges can
      // bind a name to it; any other star import (math, gimpfu, krita) binds
      // nothing that changes a verdict.
      if (absolute && is_guarded_namespace(module)) state.star_imports.emplace_back(module);
      continue;
    }
    const std::string_view bound = alias->asname != nullptr ? alias->asname->id : name;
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

// Only a plain name target is kept; tuple, attribute and subscript targets record nothing. Each
// binding appends its value, so `x = a` followed by `x = b` leaves both under `x`.
void bind_assignment_target(AnalysisState& state, const python::Node* target, const python::Node* value) {
  if (const auto* name = python::node_cast<python::Name>(target)) state.assignments[name->id].push_back(value);
}

// A missing identifier, as in `except E:` without `as`, counts nothing.
void count_identifier(AnalysisState& state, const python::Identifier* identifier) {
  if (identifier != nullptr) count_binding(state, identifier->id);
}

// Class statements are kept by name: a class with a path class for a base
// makes path objects (path_objects.h).
void bind_class(AnalysisState& state, const python::ClassDef& definition) {
  count_identifier(state, definition.name);
  state.class_definitions[definition.name->id].push_back(&definition);
  state.custom_classes = state.custom_classes || changes_construction(definition);
}

void bind_node(AnalysisState& state, const python::Node& node) {
  using python::NodeKind;
  switch (node.kind) {
    case NodeKind::FunctionDef: count_identifier(state, static_cast<const python::FunctionDef&>(node).name); break;
    case NodeKind::ClassDef: bind_class(state, static_cast<const python::ClassDef&>(node)); break;
    case NodeKind::Assign: {
      const auto& assign = static_cast<const python::Assign&>(node);
      for (const python::Node* target : assign.targets) bind_assignment_target(state, target, assign.value);
      break;
    }
    case NodeKind::AnnAssign: {
      const auto& assign = static_cast<const python::AnnAssign&>(node);
      if (assign.value != nullptr) bind_assignment_target(state, assign.target, assign.value);
      break;
    }
    case NodeKind::WithItem: {
      // `with X as name` binds what X's __enter__ gives: the object itself for
      // files, archives and most other context managers.
      const auto& item = static_cast<const python::WithItem&>(node);
      if (item.optional_vars != nullptr) bind_assignment_target(state, item.optional_vars, item.context_expr);
      break;
    }
    case NodeKind::Import: bind_import(state, static_cast<const python::Import&>(node)); break;
    case NodeKind::ImportFrom: bind_import_from(state, static_cast<const python::ImportFrom&>(node)); break;
    case NodeKind::Name: {
      const auto& name = static_cast<const python::Name&>(node);
      // Any context other than Load counts, so a stored or deleted name counts as bound.
      if (name.ctx != python::ExprContext::Load) count_binding(state, name.id);
      break;
    }
    case NodeKind::ExceptHandler: count_identifier(state, static_cast<const python::ExceptHandler&>(node).name); break;
    case NodeKind::MatchMapping: count_identifier(state, static_cast<const python::MatchMapping&>(node).rest); break;
    case NodeKind::MatchStar: count_identifier(state, static_cast<const python::MatchStar&>(node).name); break;
    case NodeKind::MatchAs: count_identifier(state, static_cast<const python::MatchAs&>(node).name); break;
    case NodeKind::Parameter: count_identifier(state, static_cast<const python::Parameter&>(node).name); break;
    default: break;
  }
}

// Findings are moved out through extract, which hands each element over as a movable node. They
// land in the report in the container's order, and the container ends empty.
AnalysisReport take_report(AnalysisState& state) {
  AnalysisReport report;
  report.findings.reserve(state.findings.size());
  while (!state.findings.empty())
    report.findings.push_back(std::move(state.findings.extract(state.findings.begin()).value()));
  report.warnings = std::move(state.warnings);
  return report;
}

}  // namespace

// Allows two per byte plus 1024: a 100-byte script gets 1224. A length whose doubled value plus
// 1024 would pass the 64-bit maximum gets the maximum instead of wrapping.
std::uint64_t token_budget(std::size_t script_bytes) {
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t length = script_bytes;
  if (length > (MAX - 1024) / 2) return MAX;
  return 2 * length + 1024;
}

// A value from scan_tokens is a finding text, and it ends the analysis before any parse.
std::optional<std::string_view> token_prepass(std::string_view script) {
  python::Tokenizer tokenizer(script);
  return scan_tokens(token_budget(script.size()), [&] { return tokenizer.next(); });
}

// Stops at the first node seen after the state overflows; later nodes are not bound.
void record_bindings(AnalysisState& state, std::span<const python::FlatNode> nodes) {
  for (const python::FlatNode& entry : nodes) {
    if (state.overflow) return;
    bind_node(state, *entry.node);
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
  // Rethrown before `parsed` is looked at, so an exception from the parser reaches the caller
  // instead of becoming ANALYSIS_FAILED.
  if (failure) std::rethrow_exception(failure);
  if (!parsed || !tree) return single_finding_report(ANALYSIS_FAILED);
  // A script that does not parse gets one warning and no findings; no check runs on it.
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
  // Overflow in any stage discards every finding gathered so far and reports only
  // RESOLUTION_TOO_COMPLEX.
  if (state.overflow) return single_finding_report(RESOLUTION_TOO_COMPLEX);
  return take_report(state);
}
