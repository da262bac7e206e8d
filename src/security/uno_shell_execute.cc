/*
 * Finds the SystemShellExecute service name in a script in two ways: a string constant or f-string
 * whose whole text equals it, and a factory-method call whose first argument folds to it. Each hit
 * is recorded as a ProcessLaunch finding named after the service, at the line of the node that
 * holds it. The scan walks the flattened nodes once and stops as soon as the analysis has
 * overflowed.
 */
#include "security/uno_shell_execute.h"

#include <algorithm>
#include <string>

#include "security/fold_path.h"
#include "security/name_resolution.h"

namespace {

constexpr std::string_view SHELL_EXECUTE_SERVICE = "com.sun.star.system.SystemShellExecute";

// The service manager's methods that create a service by its name, given
// first.
constexpr std::string_view SERVICE_FACTORY_METHODS[] = {
    "createInstance",
    "createInstanceWithContext",
    "createInstanceWithArguments",
    "createInstanceWithArgumentsAndContext",
};

void record_service(AnalysisState& state, const python::Node& node) {
  record_finding(state, GuardCategory::ProcessLaunch, std::string(SHELL_EXECUTE_SERVICE), line_of(state, node));
}

bool is_service_literal(const python::Constant& constant) {
  if (!constant.is_string()) return false;
  std::size_t size = 0;
  // The lengths of the literal parts are summed first, so a constant of any other length is
  // rejected without its joined value being compared.
  for (const python::StringLiteral* part : constant.parts) size += part->value.size();
  return size == SHELL_EXECUTE_SERVICE.size() && constant.string_value() == SHELL_EXECUTE_SERVICE;
}

void check_factory_call(AnalysisState& state, const python::Call& call) {
  if (!is_service_factory_call(call) || call.args().empty()) return;
  const python::Node& service = *call.args()[0];
  // A plain literal is judged where it stands.
  if (service.kind == python::NodeKind::Constant || service.kind == python::NodeKind::Starred) return;
  // Every text the argument may fold to is searched, so one matching branch among several is
  // enough for a finding.
  const FoldedTexts names = fold_path_texts(state, service, 0);
  if (std::find(names.texts.begin(), names.texts.end(), SHELL_EXECUTE_SERVICE) != names.texts.end()) {
    record_service(state, call);
  }
}

}  // namespace

bool is_service_factory_call(const python::Call& call) {
  const auto* method = python::node_cast<python::Attribute>(call.func);
  if (method == nullptr) return false;
  const std::string_view attr = method->attr->id;
  return std::find(std::begin(SERVICE_FACTORY_METHODS), std::end(SERVICE_FACTORY_METHODS), attr) !=
         std::end(SERVICE_FACTORY_METHODS);
}

void check_uno_shell_execute(AnalysisState& state, std::span<const python::FlatNode> nodes) {
  for (const python::FlatNode& entry : nodes) {
    if (state.overflow) return;
    if (const auto* constant = python::node_cast<python::Constant>(entry.node)) {
      if (is_service_literal(*constant)) record_service(state, *constant);
    } else if (entry.kind == python::NodeKind::JoinedStr) {
      // An f-string whose value string_literal_value cannot give compares unequal and is not
      // recorded here.
      if (string_literal_value(*entry.node) == SHELL_EXECUTE_SERVICE) record_service(state, *entry.node);
    } else if (const auto* call = python::node_cast<python::Call>(entry.node)) {
      check_factory_call(state, *call);
    }
  }
}
