/*
 * Recognises calls of the service manager's factory methods by the name of the attribute called,
 * and folds the first argument of such a call into the service names it may hold.
 */
#include "security/uno_services.h"

#include <algorithm>
#include <iterator>

#include "security/attribute_reads.h"
#include "security/fold_path.h"

namespace {

constexpr std::string_view SERVICE_FACTORY_METHODS[] = {
    "createInstance",
    "createInstanceWithContext",
    "createInstanceWithArguments",
    "createInstanceWithArgumentsAndContext",
};

}  // namespace

bool is_service_factory_method(std::string_view method) {
  return std::find(std::begin(SERVICE_FACTORY_METHODS), std::end(SERVICE_FACTORY_METHODS), method) !=
         std::end(SERVICE_FACTORY_METHODS);
}

bool is_service_factory_call(const python::Call& call) {
  const auto* method = python::node_cast<python::Attribute>(call.func);
  return method != nullptr && is_service_factory_method(method->attr->id);
}

FoldedTexts created_service_names(AnalysisState& state, const python::Call& call) {
  // Without a positional argument there is nothing to fold; the callee is passed through
  // effective_callee and read_attribute before its method name is compared, so a name the callee
  // stands for counts too.
  if (call.args().empty()) return {};
  const auto method = read_attribute(state, effective_callee(state, *call.func));
  if (!method || !is_service_factory_method(method->attr)) return {};
  return fold_path_texts(state, *call.args()[0], 0);
}
