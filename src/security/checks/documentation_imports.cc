/*
 * Finds calls of help and pydoc's documenters whose subject may be a text, and records each one as
 * an analysis bypass under the callee's name. The script's def and class bindings are counted
 * once, before any call is judged. A name then counts as bound at run time when it has more
 * bindings than its assignments, imports and definitions explain. That test is handed to
 * may_be_text as its rule for names. The scan stops as soon as the state overflows.
 */
#include "security/checks/documentation_imports.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <type_traits>

#include "security/checks/text_arguments.h"
#include "security/checks/write_checks.h"
#include "security/resolution/function_scopes.h"
#include "security/resolution/name_resolution.h"
#include "security/tables/name_classification.h"

namespace {

struct Documenter {
  std::string_view name;
  std::string_view keyword;  // the subject's keyword
};

// A documenter's subject is its first positional argument, or the keyword given here. Entries are
// compared with the callee after its call suffix and builtins prefix are stripped and its module
// name is made canonical.
constexpr Documenter DOCUMENTERS[] = {
    {"help", "request"},           {"pydoc.help", "request"},   {"pydoc.doc", "thing"},
    {"pydoc.render_doc", "thing"}, {"pydoc.writedoc", "thing"},
};

// The final components of the documenters' names, passed with the call's function to callee_names.
constexpr std::string_view DOCUMENTER_MEMBERS[] = {"help", "doc", "render_doc", "writedoc"};

// How many times the script binds each name with `def` or `class`, by the
// key of its bindings.
using DefinitionCounts = BindingTable<std::uint64_t>;

// Keys come from binding_key for the definition node and its name, so a def and a class binding
// the same key both add to one count.
DefinitionCounts count_definitions(const AnalysisState& state, std::span<const python::FlatNode> nodes) {
  DefinitionCounts counts;
  for (const python::FlatNode& entry : nodes) {
    if (const auto* function = python::node_cast<python::FunctionDef>(entry.node)) {
      ++counts[binding_key(state, *function, function->name->id)];
    } else if (const auto* definition = python::node_cast<python::ClassDef>(entry.node)) {
      ++counts[binding_key(state, *definition, definition->name->id)];
    }
  }
  return counts;
}

// An integral table already holds counts. Any other table holds the values bound to each name, and
// the number of those values is the count. A name absent from the table counts 0.
template <typename Value>
std::uint64_t count_in(const BindingTable<Value>& table, const BindingKey& name) {
  const auto found = table.find(name);
  if (found == table.end()) return 0;
  if constexpr (std::is_integral_v<Value>) {
    return found->second;
  } else {
    return found->second.size();
  }
}

// Whether the script binds the name otherwise than by assignment, import,
// `def` or class statement: as a parameter, a loop or `except` variable, a
// tuple's element, whose value is known only at run time.
bool bound_at_run_time(const AnalysisState& state, const DefinitionCounts& definitions, const BindingKey& name) {
  // For example, a name assigned twice, imported once and defined once has 4 known bindings. If
  // binding_counts holds 5 for it, the fifth binding (such as a for-loop target) makes it run-time
  // bound.
  const std::uint64_t known =
      count_in(state.assignments, name) + count_in(state.imports, name) + count_in(definitions, name);
  return count_in(state.binding_counts, name) > known;
}

const Documenter* find_documenter(std::string_view callee) {
  const std::string name = canonical_module_name(strip_builtins_prefix(std::string(without_call_suffix(callee))));
  const auto* found = std::find_if(std::begin(DOCUMENTERS), std::end(DOCUMENTERS),
                                   [&name](const Documenter& documenter) { return documenter.name == name; });
  return found == std::end(DOCUMENTERS) ? nullptr : found;
}

// Each candidate name the callee may have is judged on its own, so one call can record several
// findings.
void check_call(AnalysisState& state, const python::Call& call, const DefinitionCounts& definitions) {
  for (const std::string& callee : callee_names(state, *call.func, DOCUMENTER_MEMBERS)) {
    const Documenter* documenter = find_documenter(callee);
    if (documenter == nullptr) continue;
    // unpacked means the subject may arrive through * or **. A null expr means there is no
    // subject, as in help(), which passes.
    const ModeArgument subject = select_mode(call, 0, documenter->keyword);
    const auto held_at_run_time = [&](const BindingKey& name) { return bound_at_run_time(state, definitions, name); };
    if (subject.unpacked || (subject.expr != nullptr && may_be_text(state, *subject.expr, held_at_run_time))) {
      record_finding(state, GuardCategory::AnalysisBypass, callee, line_of(state, call));
    }
  }
}

}  // namespace

// Definitions are counted over every node first, so a def placed after the call still explains
// that binding.
void check_documentation_imports(AnalysisState& state, std::span<const python::FlatNode> nodes) {
  const DefinitionCounts definitions = count_definitions(state, nodes);
  for (const python::FlatNode& entry : nodes) {
    if (state.overflow) return;
    if (const auto* call = python::node_cast<python::Call>(entry.node)) check_call(state, *call, definitions);
  }
}
