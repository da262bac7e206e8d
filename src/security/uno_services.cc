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

std::optional<std::string> created_service_name(AnalysisState& state, const python::Call& call) {
  if (call.args().empty()) return std::nullopt;
  const auto method = read_attribute(state, effective_callee(state, *call.func));
  if (!method || !is_service_factory_method(method->attr)) return std::nullopt;
  return fold_path(state, *call.args()[0], 0);
}
