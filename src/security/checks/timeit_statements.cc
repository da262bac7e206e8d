#include "security/checks/timeit_statements.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "security/checks/text_arguments.h"
#include "security/checks/write_checks.h"
#include "security/paths/fold_path.h"
#include "security/resolution/name_resolution.h"
#include "security/tables/name_classification.h"
#include "security/tables/string_literal.h"
#include "security/tables/write_call_table.h"

namespace {

constexpr std::string_view TIMEIT_FUNCTIONS[] = {"timeit.timeit", "timeit.repeat", "timeit.Timer"};
constexpr std::string_view TIMER_CLASS = "timeit.Timer";

// Where each function takes the dictionary its texts run in.
struct GlobalsArgument {
  std::string_view function;
  std::uint32_t index;
};
constexpr GlobalsArgument GLOBALS_ARGUMENTS[] = {{"timeit.timeit", 4}, {"timeit.repeat", 5}, {"timeit.Timer", 3}};
constexpr std::string_view GLOBALS_KEYWORD = "globals";

// The dictionary a call of the timeit function gives its texts; null when it
// gives none (they run in timeit's own module).
const python::Node* given_globals(const python::Call& call, std::string_view function) {
  const std::string canonical = canonical_module_name(without_call_suffix(function));
  for (const GlobalsArgument& argument : GLOBALS_ARGUMENTS) {
    if (argument.function == canonical) return select_argument(call, argument.index, GLOBALS_KEYWORD);
  }
  return select_argument(call, KEYWORD_ONLY, GLOBALS_KEYWORD);
}

struct StatementArgument {
  std::uint32_t index;
  std::string_view keyword;
};

constexpr StatementArgument STATEMENT_ARGUMENTS[] = {{0, "stmt"}, {1, "setup"}};

bool is_timeit_function(std::string_view name) {
  // Calling X.__call__ calls X, with the same arguments.
  const std::string canonical = canonical_module_name(without_call_suffix(name));
  return std::find(std::begin(TIMEIT_FUNCTIONS), std::end(TIMEIT_FUNCTIONS), canonical) != std::end(TIMEIT_FUNCTIONS);
}

constexpr std::string_view TIMEIT_MEMBERS[] = {"timeit", "repeat", "Timer"};

// What a call gives timeit to compile: the texts the statement and the setup
// may have (none: no text), all known before the run, or a text the guard
// cannot see.
struct GivenTexts {
  std::vector<std::string> statements;
  std::vector<std::string> setups;
  bool unseen = false;
};

GivenTexts given_texts(AnalysisState& state, const python::Call& call) {
  GivenTexts given;
  std::vector<std::string>* texts[] = {&given.statements, &given.setups};
  for (std::size_t i = 0; i < std::size(STATEMENT_ARGUMENTS); ++i) {
    const ModeArgument selected = select_mode(call, STATEMENT_ARGUMENTS[i].index, STATEMENT_ARGUMENTS[i].keyword);
    given.unseen = given.unseen || selected.unpacked;
    if (selected.expr == nullptr) continue;
    // A literal, or a name bound only to literal texts.
    FoldedTexts folded = fold_path_texts(state, *selected.expr, 0);
    if (!folded.unknown && !folded.texts.empty()) {
      *texts[i] = std::move(folded.texts);
      continue;
    }
    if (may_be_text(state, *selected.expr)) given.unseen = true;
  }
  return given;
}

// The texts timeit compiles: each setup, then each statement on the next
// line, as it checks them (they run in one function).
std::vector<std::string> joined_texts(AnalysisState& state, const GivenTexts& given) {
  if (given.setups.empty() || given.statements.empty()) {
    return given.setups.empty() ? given.statements : given.setups;
  }
  std::vector<std::string> joined;
  for (const std::string& setup : given.setups) {
    for (const std::string& statement : given.statements) {
      if (!take_unit(state) || !charge_text(state, setup.size() + 1 + statement.size())) return {};
      joined.push_back(setup + "\n" + statement);
    }
  }
  return joined;
}

void check_call(AnalysisState& state, const python::Call& call) {
  const CandidateList callees = callee_names(state, *call.func, TIMEIT_MEMBERS);
  const auto timeit_callee = std::find_if(callees.begin(), callees.end(), is_timeit_function);
  if (timeit_callee == callees.end()) return;
  const std::uint64_t line = line_of(state, call);
  const GivenTexts given = given_texts(state, call);
  const bool has_texts = !given.statements.empty() || !given.setups.empty();
  const bool nested_too_deep = has_texts && state.text_nesting >= MAX_TEXT_NESTING;
  if (given.unseen || nested_too_deep) {
    for (const std::string& callee : callees) {
      if (is_timeit_function(callee)) record_finding(state, GuardCategory::AnalysisBypass, callee, line);
    }
    return;
  }
  const python::Node* globals = given_globals(call, *timeit_callee);
  for (std::string& text : joined_texts(state, given)) {
    state.statement_texts.push_back(StatementText{std::move(text), line, *timeit_callee, globals});
  }
}

// A class whose base may be timeit.Timer hands the statement its calls are
// given to Timer, which the calls of the class are not judged as.
void check_class(AnalysisState& state, const python::ClassDef& definition) {
  if (definition.arguments == nullptr) return;
  for (const python::Node* base : definition.arguments->args) {
    if (base->kind == python::NodeKind::Starred) continue;
    for (const std::string& name : callee_names(state, *base, TIMEIT_MEMBERS)) {
      if (canonical_module_name(name) != TIMER_CLASS) continue;
      std::string message = "class " + std::string(definition.name->id) + "(" + name + ")";
      record_finding(state, GuardCategory::AnalysisBypass, std::move(message), line_of(state, definition));
    }
  }
}

// The names of timeit's own module, the namespace its texts run in unless
// the call gives another: each as what it is there.
struct ModuleName {
  std::string_view name;
  std::string_view origin;
};

constexpr ModuleName TIMEIT_NAMESPACE[] = {
    {"timeit", "timeit.timeit"}, {"repeat", "timeit.repeat"}, {"Timer", "timeit.Timer"},
    {"main", "timeit.main"},     {"_globals", "globals"},     {"default_timer", "time.perf_counter"},
};

}  // namespace

void check_timeit_statements(AnalysisState& state, std::span<const python::FlatNode> nodes) {
  for (const python::FlatNode& entry : nodes) {
    if (state.overflow) return;
    if (const auto* call = python::node_cast<python::Call>(entry.node)) {
      check_call(state, *call);
    } else if (const auto* definition = python::node_cast<python::ClassDef>(entry.node)) {
      check_class(state, *definition);
    }
  }
}

bool is_timeit_call(AnalysisState& state, const python::Call& call) {
  const CandidateList callees = callee_names(state, *call.func, TIMEIT_MEMBERS);
  return !callees.empty() && std::all_of(callees.begin(), callees.end(), is_timeit_function);
}

void bind_given_globals(AnalysisState& state, const python::Node& globals) {
  const auto* display = python::node_cast<python::Dict>(&globals);
  std::vector<std::pair<std::string_view, const python::Node*>> bound;
  for (std::uint32_t i = 0; display != nullptr && i < display->keys.size(); ++i) {
    const auto* key = python::node_cast<python::Constant>(display->keys[i]);
    // A ** entry, or a key that is no one-part literal text, may bind any name.
    if (key == nullptr || !key->is_string() || key->parts.size() != 1) {
      display = nullptr;
      break;
    }
    bound.emplace_back(key->parts[0]->value, display->values[i]);
  }
  if (display == nullptr) {
    // Every name may be anything: a binding the tables do not know of makes
    // each of them unknown, QVT_WORK_DIR included.
    for (auto& [name, count] : state.binding_counts) ++count;
    count_binding(state, BindingKey{nullptr, "QVT_WORK_DIR"});
    return;
  }
  // The text's own top level, where these names are its module's.
  for (const auto& [name, value] : bound) {
    const BindingKey key{nullptr, name};
    state.imports.erase(key);
    state.assignments[key] = {value};
    state.binding_counts[key] = 1;
  }
}

void add_timeit_namespace(AnalysisState& state) {
  for (const ModuleName& entry : TIMEIT_NAMESPACE)
    state.imports[BindingKey{nullptr, entry.name}].emplace_back(entry.origin);
}
