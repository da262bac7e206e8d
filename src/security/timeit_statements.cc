#include "security/timeit_statements.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>

#include "security/name_classification.h"
#include "security/name_resolution.h"
#include "security/string_literal.h"
#include "security/text_arguments.h"
#include "security/write_checks.h"

namespace {

constexpr std::string_view TIMEIT_FUNCTIONS[] = {"timeit.timeit", "timeit.repeat", "timeit.Timer"};
constexpr std::string_view TIMER_CLASS = "timeit.Timer";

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

// What a call gives timeit to compile: literal texts (the statement, the
// setup), or a text the guard cannot see.
struct GivenTexts {
  std::optional<std::string> statement;
  std::optional<std::string> setup;
  bool unseen = false;
};

GivenTexts given_texts(AnalysisState& state, const python::Call& call) {
  GivenTexts given;
  std::optional<std::string>* literals[] = {&given.statement, &given.setup};
  for (std::size_t i = 0; i < std::size(STATEMENT_ARGUMENTS); ++i) {
    const ModeArgument selected = select_mode(call, STATEMENT_ARGUMENTS[i].index, STATEMENT_ARGUMENTS[i].keyword);
    given.unseen = given.unseen || selected.unpacked;
    if (selected.expr == nullptr) continue;
    *literals[i] = string_literal_value(*selected.expr);
    if (!*literals[i] && may_be_text(state, *selected.expr)) given.unseen = true;
  }
  return given;
}

// The text timeit compiles: the setup, then the statement on the next line,
// as it checks them (they run in one function).
std::optional<std::string> joined_text(GivenTexts given) {
  if (given.setup && given.statement) return *given.setup + "\n" + *given.statement;
  return given.setup ? std::move(given.setup) : std::move(given.statement);
}

void check_call(AnalysisState& state, const python::Call& call) {
  const CandidateList callees = callee_names(state, *call.func, TIMEIT_MEMBERS);
  const auto timeit_callee = std::find_if(callees.begin(), callees.end(), is_timeit_function);
  if (timeit_callee == callees.end()) return;
  const std::uint64_t line = line_of(state, call);
  GivenTexts given = given_texts(state, call);
  const bool nested_too_deep = (given.statement || given.setup) && state.text_nesting >= MAX_TEXT_NESTING;
  if (given.unseen || nested_too_deep) {
    for (const std::string& callee : callees) {
      if (is_timeit_function(callee)) record_finding(state, GuardCategory::AnalysisBypass, callee, line);
    }
    return;
  }
  if (auto text = joined_text(std::move(given))) {
    state.statement_texts.push_back(StatementText{std::move(*text), line, *timeit_callee});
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

void add_timeit_namespace(AnalysisState& state) {
  for (const ModuleName& entry : TIMEIT_NAMESPACE)
    state.imports[BindingKey{nullptr, entry.name}].emplace_back(entry.origin);
}
