#include "security/timeit_statements.h"

#include <algorithm>
#include <string>

#include "security/name_classification.h"
#include "security/name_resolution.h"
#include "security/write_checks.h"

namespace {

constexpr std::string_view TIMEIT_FUNCTIONS[] = {"timeit.timeit", "timeit.repeat", "timeit.Timer"};

struct StatementArgument {
  std::uint32_t index;
  std::string_view keyword;
};

constexpr StatementArgument STATEMENT_ARGUMENTS[] = {{0, "stmt"}, {1, "setup"}};

bool is_timeit_function(std::string_view name) {
  const std::string canonical = canonical_module_name(name);
  return std::find(std::begin(TIMEIT_FUNCTIONS), std::end(TIMEIT_FUNCTIONS), canonical) != std::end(TIMEIT_FUNCTIONS);
}

constexpr std::string_view TIMEIT_MEMBERS[] = {"timeit", "repeat", "Timer"};

// A lambda, a name bound otherwise than by assignment (a function, a
// parameter, an import) and an attribute (a method) are callables; a name
// is a text when one of its assigned values may be; anything else may be a
// text. What lies past the depth limit is taken as a text.
bool may_be_text(AnalysisState& state, const python::Node& expr, std::uint64_t depth, VisitingList& visiting) {
  if (depth > MAX_RESOLUTION_DEPTH || !take_unit(state)) return true;
  switch (expr.kind) {
    case python::NodeKind::Lambda:
    case python::NodeKind::Attribute: return false;
    case python::NodeKind::Name: {
      const std::string_view name = static_cast<const python::Name&>(expr).id;
      const auto assigned = state.assignments.find(name);
      if (assigned == state.assignments.end()) return false;
      if (std::find(visiting.begin(), visiting.end(), name) != visiting.end()) return false;
      visiting.push_back(name);
      bool text = false;
      for (const python::Node* value : assigned->second) {
        text = may_be_text(state, *value, depth + 1, visiting);
        if (text) break;
      }
      visiting.pop_back();
      return text;
    }
    default: return true;
  }
}

bool runs_text(AnalysisState& state, const python::Call& call) {
  for (const StatementArgument& argument : STATEMENT_ARGUMENTS) {
    const ModeArgument selected = select_mode(call, argument.index, argument.keyword);
    if (selected.unpacked) return true;
    VisitingList visiting;
    if (selected.expr != nullptr && may_be_text(state, *selected.expr, 0, visiting)) return true;
  }
  return false;
}

void check_call(AnalysisState& state, const python::Call& call) {
  for (const std::string& callee : callee_names(state, *call.func, TIMEIT_MEMBERS)) {
    if (is_timeit_function(callee) && runs_text(state, call)) {
      record_finding(state, GuardCategory::AnalysisBypass, callee, line_of(state, call));
    }
  }
}

}  // namespace

void check_timeit_statements(AnalysisState& state, std::span<const python::FlatNode> nodes) {
  for (const python::FlatNode& entry : nodes) {
    if (state.overflow) return;
    if (const auto* call = python::node_cast<python::Call>(entry.node)) check_call(state, *call);
  }
}
