#include "security/checks/analyse_script.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "python/parser.h"
#include "python/tokenizer.h"
#include "security/checks/check_nodes.h"
#include "security/checks/function_value_calls.h"
#include "security/checks/stack_growth.h"
#include "security/checks/star_imports.h"
#include "security/checks/timeit_statements.h"
#include "security/checks/unknown_name_warnings.h"
#include "security/paths/environment_reads.h"
#include "security/paths/fold_path.h"
#include "security/paths/path_objects.h"
#include "security/resolution/class_body_bindings.h"
#include "security/resolution/display_elements.h"
#include "security/resolution/function_scopes.h"
#include "security/resolution/match_pattern_reads.h"
#include "security/tables/name_classification.h"

namespace {

// A value the binding pass has recorded for a name, by its source text: the
// same text assigned to the same name in one scope again (a line repeated)
// means the same and adds no binding.
struct AssignedText {
  BindingKey name;
  std::string_view text;
  friend bool operator==(const AssignedText&, const AssignedText&) = default;
};

struct AssignedTextHash {
  std::size_t operator()(const AssignedText& value) const noexcept {
    return BindingKeyHash{}(value.name) ^ (std::hash<std::string_view>{}(value.text) * 3);
  }
};

struct RepeatedValues {
  std::unordered_set<AssignedText, AssignedTextHash> recorded;
  // The targets of repeated values, which bind nothing new.
  std::unordered_set<const python::Node*> targets;
};

// The binding pass's view of one node: its bindings are recorded only for
// names that they bind as bare names (see ClassBodyBindings), in the scope
// the node stands in (moved where a declaration says once all are recorded).
struct Binder {
  AnalysisState& state;
  const ClassBodyBindings& classes;
  const python::Node& node;
  Scope scope;
  RepeatedValues& repeated;

  bool binds(std::string_view name) const { return classes.binds_bare_name(node, name); }
  BindingKey key(std::string_view name) const { return BindingKey{scope, name}; }
  void count(std::string_view name) const {
    if (binds(name)) count_binding(state, key(name));
  }
  // Whether `value` is new for the name; a repeated one is noted so that its
  // target is not counted either. Texts outside the source are always new.
  bool new_value(const python::Node& target, std::string_view name, const python::Node& value) const {
    if (value.end > state.source.size() || value.end <= value.start) return true;
    const std::string_view text = state.source.substr(value.start, value.end - value.start);
    if (repeated.recorded.insert(AssignedText{key(name), text}).second) return true;
    repeated.targets.insert(&target);
    return false;
  }
};

void bind_import(const Binder& binder, const python::Import& import) {
  for (const python::Alias* alias : import.names) {
    const std::string_view module = alias->name->id;
    const std::string_view bound = alias->asname != nullptr ? alias->asname->id : module.substr(0, module.find('.'));
    if (!binder.binds(bound)) continue;
    binder.state.imports[binder.key(bound)].emplace_back(alias->asname != nullptr ? module : bound);
    count_binding(binder.state, binder.key(bound));
  }
}

void bind_import_from(const Binder& binder, const python::ImportFrom& import) {
  AnalysisState& state = binder.state;
  const bool absolute = import.level == 0 && import.module != nullptr;
  const std::string_view module = absolute ? import.module->id : std::string_view();
  for (const python::Alias* alias : import.names) {
    const std::string_view name = alias->name->id;
    if (name == "*") {
      // Only a module that holds something the guard judges can bind a name
      // to it; any other star import (math, gimpfu, krita) binds nothing that
      // changes a verdict.
      if (absolute && binds_judged_names(module)) state.star_imports.emplace_back(module);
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
      state.imports[binder.key(bound)].push_back(std::move(origin));
    }
    count_binding(state, binder.key(bound));
  }
}

// An attribute stored on one of the script's classes or objects (`self.m =
// v`, `Box.m = v`, `m = v` in a class body) is bound under its member key.
void bind_member(AnalysisState& state, std::string_view attribute, const python::Node* value) {
  const BindingKey key = add_member_key(state, attribute);
  state.assignments[key].push_back(value);
  count_binding(state, key);
}

// The names among targets unpacked from a value that is no display.
void bind_unpacked_elements(const Binder& binder, const python::NodeList<python::Node>& targets,
                            const python::Node* value) {
  for (const python::Node* target : targets) {
    const auto* name = python::node_cast<python::Name>(target);
    if (name != nullptr && binder.binds(name->id)) binder.state.elements[binder.key(name->id)].push_back(value);
  }
}

// A name is assigned the value; a tuple or list of targets given a display
// of as many values (a, b = os, 1) assigns each its own, at any depth. The
// pairs wait on a list of their own, so deep nesting costs no stack. A value
// repeated for the same name adds nothing, unless the target takes several
// values (`repeatable`, a loop over a display), where it is counted once.
// Given anything else, each name of the targets takes an element of the value,
// as a loop's target does (`fd, path = tempfile.mkstemp(...)`).
void bind_assignment_target(const Binder& binder, const python::Node* target, const python::Node* value,
                            bool repeatable = false) {
  std::vector<std::pair<const python::Node*, const python::Node*>> pending{{target, value}};
  while (!pending.empty()) {
    const auto [next_target, next_value] = pending.back();
    pending.pop_back();
    if (const auto* name = python::node_cast<python::Name>(next_target)) {
      if (binder.binds(name->id) && (repeatable || binder.new_value(*name, name->id, *next_value))) {
        binder.state.assignments[binder.key(name->id)].push_back(next_value);
      }
      if (binder.classes.class_scoped.contains(&binder.node)) bind_member(binder.state, name->id, next_value);
      continue;
    }
    if (const auto* attribute = python::node_cast<python::Attribute>(next_target)) {
      if (attribute->value->kind == python::NodeKind::Name) bind_member(binder.state, attribute->attr->id, next_value);
      continue;
    }
    const auto* targets = display_elements(*next_target);
    if (targets == nullptr) continue;
    const auto* values = display_elements(*next_value);
    if (values == nullptr) {
      bind_unpacked_elements(binder, *targets, next_value);
      continue;
    }
    if (targets->size() != values->size()) continue;
    for (std::uint32_t i = 0; i < targets->size(); ++i) pending.emplace_back((*targets)[i], (*values)[i]);
  }
}

// A loop or comprehension target takes each element of what it iterates: of
// a display, each value as an assignment would; of anything else, an element
// the checks ask the iterable about (a path iterator gives paths).
void bind_loop_target(const Binder& binder, const python::Node* target, const python::Node* iterable) {
  if (const auto* values = display_elements(*iterable)) {
    for (const python::Node* value : *values) bind_assignment_target(binder, target, value, true);
    return;
  }
  // Of a tuple of targets the first takes the first part of each element
  // (the directory of os.walk's tuples); the others are left unknown.
  if (const auto* targets = display_elements(*target); targets != nullptr && !targets->empty()) target = (*targets)[0];
  const auto* name = python::node_cast<python::Name>(target);
  if (name != nullptr && binder.binds(name->id)) binder.state.elements[binder.key(name->id)].push_back(iterable);
}

// A for statement or a comprehension's clause.
template <typename Loop>
void bind_iteration(const Binder& binder, const Loop& loop) {
  bind_loop_target(binder, loop.target, loop.iter);
}

// A loop over a call may count (range, enumerate's index): whether it does
// is decided when the name is folded.
void bind_counting_loop(const Binder& binder, const python::For& loop) {
  const auto* iterable = python::node_cast<python::Call>(loop.iter);
  if (iterable == nullptr) return;
  const python::Node* target = loop.target;
  const auto* pair = python::node_cast<python::Tuple>(target);
  if (pair != nullptr && pair->elts.size() == 2) target = pair->elts[0];
  const auto* name = python::node_cast<python::Name>(target);
  if (name != nullptr && binder.binds(name->id)) {
    binder.state.counting_loops[binder.key(name->id)].push_back(CountingLoop{iterable, pair != nullptr});
  }
}

void count_identifier(const Binder& binder, const python::Identifier* identifier) {
  if (identifier != nullptr) binder.count(identifier->id);
}

// Class statements are kept by name: a class with a path class for a base
// makes path objects (path_objects.h). One bound only inside a class body is
// an attribute of that class, never the bare name.
void bind_class(const Binder& binder, const python::ClassDef& definition) {
  AnalysisState& state = binder.state;
  state.custom_classes = state.custom_classes || changes_construction(definition);
  count_identifier(binder, definition.name);
  if (binder.binds(definition.name->id)) state.class_definitions[definition.name->id].push_back(&definition);
}

// Whether the node names `__format__`, by which a script's own objects may
// format a number field as any text.
bool names_format_method(const python::Node& node) {
  constexpr std::string_view FORMAT_METHOD = "__format__";
  const auto names = [FORMAT_METHOD](std::string_view text) {
    return text.find(FORMAT_METHOD) != std::string_view::npos;
  };
  if (const auto* name = python::node_cast<python::Name>(&node)) return names(name->id);
  if (const auto* attribute = python::node_cast<python::Attribute>(&node)) return names(attribute->attr->id);
  if (const auto* definition = python::node_cast<python::FunctionDef>(&node)) return names(definition->name->id);
  if (const auto* keyword = python::node_cast<python::Keyword>(&node))
    return keyword->arg != nullptr && names(keyword->arg->id);
  if (const auto* constant = python::node_cast<python::Constant>(&node)) {
    return constant->is_string() && names(constant->string_value());
  }
  return false;
}

void bind_node(const Binder& binder) {
  using python::NodeKind;
  const python::Node& node = binder.node;
  binder.state.names_format_method = binder.state.names_format_method || names_format_method(node);
  switch (node.kind) {
    case NodeKind::FunctionDef: count_identifier(binder, static_cast<const python::FunctionDef&>(node).name); break;
    case NodeKind::ClassDef: bind_class(binder, static_cast<const python::ClassDef&>(node)); break;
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
    case NodeKind::NamedExpr: {
      const auto& named = static_cast<const python::NamedExpr&>(node);
      bind_assignment_target(binder, named.target, named.value);
      break;
    }
    case NodeKind::For: {
      const auto& loop = static_cast<const python::For&>(node);
      bind_iteration(binder, loop);
      bind_counting_loop(binder, loop);
      break;
    }
    case NodeKind::Comprehension: bind_iteration(binder, static_cast<const python::Comprehension&>(node)); break;
    case NodeKind::WithItem: {
      // `with X as name` binds what X's __enter__ gives: the object itself for
      // files, archives and most other context managers.
      const auto& item = static_cast<const python::WithItem&>(node);
      if (item.optional_vars != nullptr) bind_assignment_target(binder, item.optional_vars, item.context_expr);
      break;
    }
    case NodeKind::Import: bind_import(binder, static_cast<const python::Import&>(node)); break;
    case NodeKind::ImportFrom: bind_import_from(binder, static_cast<const python::ImportFrom&>(node)); break;
    case NodeKind::Name: {
      const auto& name = static_cast<const python::Name&>(node);
      if (name.ctx != python::ExprContext::Load && !binder.repeated.targets.contains(&name)) binder.count(name.id);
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

// Parses on a fresh stack when little of the current one is left: the parse
// recurses as deep as the text nests. An exception on the fresh stack's
// thread is carried back and rethrown here. None when no stack was found.
std::optional<python::SyntaxTree> parse_on_enough_stack(std::string_view text) {
  std::optional<python::SyntaxTree> tree;
  std::exception_ptr failure;
  const bool parsed = run_with_stack(PARSE_RED_ZONE, PARSE_STACK_SEGMENT, [&] {
    try {
      tree.emplace(python::parse_module(text));
    } catch (...) {
      failure = std::current_exception();
    }
  });
  if (failure) std::rethrow_exception(failure);
  if (!parsed) return std::nullopt;
  return tree;
}

void analyse_statement_texts(AnalysisState& outer, std::size_t first);

// A state for the statement texts of one level: the context, budgets and
// lookups of the state that found them (given back afterwards), and its
// binding tables, copied once for all of them, as the texts may run in the
// script's namespace or a function's (globals=locals()): each name of the
// texts holds its bindings in every scope; timeit's own names besides.
template <typename Value>
BindingTable<Value> every_scope_as_module(const BindingTable<Value>& table, auto&& join) {
  BindingTable<Value> joined;
  for (const auto& [key, value] : table) join(joined[BindingKey{nullptr, key.name}], value);
  return joined;
}

template <typename Value>
BindingTable<std::vector<Value>> every_scope_as_module(const BindingTable<std::vector<Value>>& table) {
  return every_scope_as_module(table, [](std::vector<Value>& into, const std::vector<Value>& more) {
    into.insert(into.end(), more.begin(), more.end());
  });
}

AnalysisState make_text_state(AnalysisState& outer) {
  AnalysisState inner;
  inner.work_dir = outer.work_dir;
  inner.write_roots = outer.write_roots;
  inner.home = outer.home;
  inner.star_imports = outer.star_imports;
  inner.imports = every_scope_as_module(outer.imports);
  inner.assignments = every_scope_as_module(outer.assignments);
  inner.elements = every_scope_as_module(outer.elements);
  inner.member_keys = outer.member_keys;
  inner.binding_counts =
      every_scope_as_module(outer.binding_counts, [](std::uint64_t& into, std::uint64_t more) { into += more; });
  inner.fold_texts = outer.fold_texts;
  add_timeit_namespace(inner);
  // A text runs after whatever the script did to the environment.
  inner.environment.named_in_text = true;
  inner.budget = outer.budget;
  inner.text_allowance = outer.text_allowance;
  inner.containment_allowance = outer.containment_allowance;
  inner.containment_memo = std::move(outer.containment_memo);
  inner.user_homes = std::move(outer.user_homes);
  inner.text_nesting = outer.text_nesting + 1;
  return inner;
}

void give_back_allowances(AnalysisState& outer, AnalysisState& inner) {
  outer.budget = inner.budget;
  outer.text_allowance = inner.text_allowance;
  outer.containment_allowance = inner.containment_allowance;
  outer.containment_memo = std::move(inner.containment_memo);
  outer.user_homes = std::move(inner.user_homes);
  outer.overflow = outer.overflow || inner.overflow;
}

// What the checks found in one text becomes the finding or warning of each
// call that gives the text, at that call's line.
void move_reports(AnalysisState& outer, AnalysisState& inner, std::span<const StatementText* const> calls) {
  for (const StatementText* call : calls) {
    for (const Finding& finding : inner.findings) record_finding(outer, finding.category, finding.message, call->line);
    for (const std::string& warning : inner.warnings) {
      const std::size_t colon = warning.find(": ");  // behind "line N"
      add_warning(outer, call->line, colon == std::string::npos ? warning : warning.substr(colon + 2));
    }
  }
  inner.findings.clear();
  inner.warnings.clear();
  inner.warning_set.clear();
}

// A `global` or `nonlocal` statement lets the text bind names of the
// namespace it runs in, which the checks of the script cannot see.
bool binds_outer_names(std::span<const python::FlatNode> nodes) {
  return std::any_of(nodes.begin(), nodes.end(), [](const python::FlatNode& entry) {
    return entry.kind == python::NodeKind::Global || entry.kind == python::NodeKind::Nonlocal;
  });
}

// One distinct statement text, parsed, with every call that gives it in the
// same dictionary: the same text is judged the same way wherever it is given.
struct ParsedText {
  std::string_view text;
  const python::Node* globals = nullptr;
  std::vector<const StatementText*> calls;
  std::optional<python::SyntaxTree> tree;
  std::vector<python::FlatNode> nodes;
  // The reads made for case patterns and the calls made for functions used
  // as values live as long as the nodes.
  std::unique_ptr<python::Arena> made_nodes = std::make_unique<python::Arena>();
};

void refuse_calls(AnalysisState& outer, std::span<const StatementText* const> calls) {
  for (const StatementText* call : calls) {
    record_finding(outer, GuardCategory::AnalysisBypass, call->callee, call->line);
  }
}

// The distinct texts among the statement texts from `first` on, each parsed
// once; a text that cannot be analysed is refused as its calls.
std::vector<ParsedText> parse_statement_texts(AnalysisState& outer, std::size_t first) {
  std::vector<ParsedText> parsed;
  std::map<std::pair<std::string_view, const python::Node*>, std::size_t> seen;
  for (std::size_t i = first; i < outer.statement_texts.size(); ++i) {
    const StatementText& call = outer.statement_texts[i];
    if (const auto known = seen.find({call.text, call.globals}); known != seen.end()) {
      parsed[known->second].calls.push_back(&call);
      continue;
    }
    // Each level of nesting reads the text again: it is paid for every time.
    if (!take_unit(outer) || !charge_text(outer, call.text.size())) return {};
    seen.emplace(std::pair{std::string_view(call.text), call.globals}, parsed.size());
    ParsedText& text = parsed.emplace_back();
    text.text = call.text;
    text.globals = call.globals;
    text.calls.push_back(&call);
    if (token_prepass(call.text)) continue;
    text.tree = parse_on_enough_stack(call.text);
  }
  return parsed;
}

// Analyses texts that run in one namespace in one state: the script's (and
// timeit's) when `globals` is null, else the dictionary a call gives them.
void analyse_texts_in_namespace(AnalysisState& outer, std::span<ParsedText* const> texts, const python::Node* globals) {
  // Copying the tables costs a unit per name.
  if (!take_units(
          outer, outer.imports.size() + outer.assignments.size() + outer.elements.size() + outer.binding_counts.size()))
    return;
  AnalysisState inner = make_text_state(outer);
  if (globals != nullptr) bind_given_globals(inner, *globals);
  for (ParsedText* text : texts) {
    text->nodes = python::flatten_nodes(text->tree->module());
    record_bindings(inner, text->nodes);
    add_match_pattern_reads(inner, text->nodes, *text->made_nodes);
    add_function_value_calls(inner, text->nodes, *text->made_nodes);
  }
  for (const ParsedText* text : texts) {
    if (inner.overflow) break;
    inner.source = text->text;
    inner.line_starts = compute_line_starts(text->text);
    const std::size_t nested = inner.statement_texts.size();
    warn_unknown_character_names(inner, *text->tree);
    check_nodes(inner, text->nodes);
    analyse_statement_texts(inner, nested);
    move_reports(outer, inner, text->calls);
    if (binds_outer_names(text->nodes)) refuse_calls(outer, text->calls);
  }
  give_back_allowances(outer, inner);
}

// Analyses the statement texts from `first` on by the script's rules, all of
// one level and one namespace in one state, so that the script's tables are
// copied once however many texts it gives; the findings and warnings of a
// text are those of each call that gives it.
void analyse_statement_texts(AnalysisState& outer, std::size_t first) {
  if (first >= outer.statement_texts.size() || outer.overflow) return;
  std::vector<ParsedText> texts = parse_statement_texts(outer, first);
  // Python refuses a text it cannot compile before running any of it, but
  // this parser may refuse a text Python accepts.
  std::erase_if(texts, [&](const ParsedText& text) {
    const bool analysable = text.tree && text.tree->ok();
    if (!analysable) refuse_calls(outer, text.calls);
    return !analysable;
  });
  // The texts of each namespace, in the order first given.
  std::vector<const python::Node*> namespaces;
  std::unordered_map<const python::Node*, std::vector<ParsedText*>> groups;
  for (ParsedText& text : texts) {
    auto& group = groups[text.globals];
    if (group.empty()) namespaces.push_back(text.globals);
    group.push_back(&text);
  }
  for (const python::Node* globals : namespaces) {
    if (outer.overflow) return;
    analyse_texts_in_namespace(outer, groups[globals], globals);
  }
}

// The binding pass and the checks, then the statement texts they found.
void analyse_tree(AnalysisState& state, const python::SyntaxTree& tree) {
  std::vector<python::FlatNode> nodes = python::flatten_nodes(tree.module());
  record_bindings(state, nodes);
  // The reads made for case patterns and the calls made for functions used
  // as values live as long as the nodes.
  python::Arena made_nodes;
  add_match_pattern_reads(state, nodes, made_nodes);
  add_function_value_calls(state, nodes, made_nodes);
  warn_unknown_character_names(state, tree);
  check_nodes(state, nodes);
  analyse_statement_texts(state, 0);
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
  find_function_scopes(state.scopes, nodes);
  RepeatedValues repeated;
  for (const python::FlatNode& entry : nodes) {
    if (state.overflow) return;
    bind_node(Binder{state, classes, *entry.node, scope_of(state, *entry.node), repeated});
    note_environment_uses(state, *entry.node);
  }
  move_declared_bindings(state);
}

AnalysisReport analyse_script(std::string_view script, const GuardContext& context) {
  if (const auto limit = token_prepass(script)) return single_finding_report(*limit);
  const std::optional<python::SyntaxTree> tree = parse_on_enough_stack(script);
  if (!tree) return single_finding_report(ANALYSIS_FAILED);
  if (!tree->ok()) {
    AnalysisReport report;
    report.warnings.emplace_back(SYNTAX_ERROR_WARNING);
    return report;
  }

  AnalysisState state = make_analysis_state(script, context);
  state.fold_texts = fold_path_texts;
  analyse_tree(state, *tree);
  if (state.overflow) return single_finding_report(RESOLUTION_TOO_COMPLEX);
  return take_report(state);
}
