/*
 * Flags calls of help and the pydoc documenters whose subject may be a text, recording each as an
 * AnalysisBypass finding. check_documentation_imports scans the flat nodes in order and stops once
 * state.overflow is set. For each call, check_call matches every possible callee name against
 * DOCUMENTERS.
 */
#include "security/documentation_imports.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "security/name_classification.h"
#include "security/name_resolution.h"
#include "security/text_arguments.h"
#include "security/write_checks.h"

namespace {

struct Documenter {
  std::string_view name;
  std::string_view keyword;  // the subject's keyword
};

// The keyword is how the subject may be passed by name, and check_call reads its position as 0.
constexpr Documenter DOCUMENTERS[] = {
    {"help", "request"},           {"pydoc.help", "request"},   {"pydoc.doc", "thing"},
    {"pydoc.render_doc", "thing"}, {"pydoc.writedoc", "thing"},
};

constexpr std::string_view DOCUMENTER_MEMBERS[] = {"help", "doc", "render_doc", "writedoc"};

const Documenter* find_documenter(std::string_view callee) {
  // The callee is normalised before the exact comparison, so only a fully canonical name matches.
  const std::string name = canonical_module_name(strip_builtins_prefix(std::string(without_call_suffix(callee))));
  const auto* found = std::find_if(std::begin(DOCUMENTERS), std::end(DOCUMENTERS),
                                   [&name](const Documenter& documenter) { return documenter.name == name; });
  return found == std::end(DOCUMENTERS) ? nullptr : found;
}

void check_call(AnalysisState& state, const python::Call& call) {
  // Every possible callee name is checked, so one call can record more than one finding.
  for (const std::string& callee : callee_names(state, *call.func, DOCUMENTER_MEMBERS)) {
    const Documenter* documenter = find_documenter(callee);
    if (documenter == nullptr) continue;
    const ModeArgument subject = select_mode(call, 0, documenter->keyword);
    // An unpacked argument may hold the subject, so it counts as a possible text, while a missing
    // subject records nothing.
    if (subject.unpacked || (subject.expr != nullptr && may_be_text(state, *subject.expr))) {
      record_finding(state, GuardCategory::AnalysisBypass, callee, line_of(state, call));
    }
  }
}

}  // namespace

void check_documentation_imports(AnalysisState& state, std::span<const python::FlatNode> nodes) {
  for (const python::FlatNode& entry : nodes) {
    if (state.overflow) return;
    if (const auto* call = python::node_cast<python::Call>(entry.node)) check_call(state, *call);
  }
}
