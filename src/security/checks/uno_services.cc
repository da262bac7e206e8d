/*
 * Recognises calls that create LibreOffice services by name. is_service_factory_callee asks
 * factory_at whether a callee reads one of the four factory methods, either directly or through
 * names the script assigns. created_service_names then folds the first argument of such a call
 * into the names it may hold. Each step spends the state's work allowance, and exceeding the depth
 * bound sets state.overflow, which makes every answer false.
 */
#include "security/checks/uno_services.h"

#include <algorithm>
#include <iterator>

#include "security/paths/fold_path.h"
#include "security/resolution/attribute_reads.h"
#include "security/resolution/function_scopes.h"
#include "security/resolution/name_resolution.h"

namespace {

constexpr std::string_view SERVICE_FACTORY_METHODS[] = {
    "createInstance",
    "createInstanceWithContext",
    "createInstanceWithArguments",
    "createInstanceWithArgumentsAndContext",
};

// Follows the values the script assigns a name, each name once: an alias of
// an alias is followed as far as it goes.
bool factory_at(AnalysisState& state, const python::Node& callee, std::uint64_t depth, VisitingList& visiting) {
  if (depth > MAX_RESOLUTION_DEPTH) {
    state.overflow = true;
    return false;
  }
  // An exhausted work allowance also yields false, so the search never reports a factory it did
  // not finish proving.
  if (!take_unit(state)) return false;
  const python::Node& spelled = effective_callee(state, callee);
  if (const auto method = read_attribute(state, spelled)) return is_service_factory_method(method->attr);
  const auto* name = python::node_cast<python::Name>(&spelled);
  if (name == nullptr) return false;
  const BindingKey key = binding_key(state, *name);
  const auto assigned = state.assignments.find(key);
  if (assigned == state.assignments.end()) return false;
  // A key already on the current chain means a cycle (f = g; g = f), and stopping there ends the
  // recursion.
  if (std::find(visiting.begin(), visiting.end(), key) != visiting.end()) return false;
  visiting.push_back(key);
  bool found = false;
  for (const python::Node* value : assigned->second) {
    if (found || state.overflow) break;
    found = factory_at(state, *value, depth + 1, visiting);
  }
  // `visiting` holds only the current chain, so a name reached along two separate branches is
  // followed on each.
  visiting.pop_back();
  // An overflow met anywhere below voids a found result.
  return found && !state.overflow;
}

}  // namespace

bool is_service_factory_method(std::string_view method) {
  return std::find(std::begin(SERVICE_FACTORY_METHODS), std::end(SERVICE_FACTORY_METHODS), method) !=
         std::end(SERVICE_FACTORY_METHODS);
}

bool is_service_factory_callee(AnalysisState& state, const python::Node& callee) {
  VisitingList visiting;
  return factory_at(state, callee, 0, visiting);
}

FoldedTexts created_service_names(AnalysisState& state, const python::Call& call) {
  // A call with no positional argument yields no names, even when it reads a factory method.
  if (call.args().empty() || !is_service_factory_callee(state, *call.func)) return {};
  return fold_path_texts(state, *call.args()[0], 0);
}
