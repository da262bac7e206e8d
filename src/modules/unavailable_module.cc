/*
 * Every operation of this module fails as Unavailable with the stored message; probe gives both
 * optional fields empty and a false flag, and disconnect has nothing to close.
 */
#include "modules/unavailable_module.h"

ModuleStatus UnavailableModule::probe() { return ModuleStatus{std::nullopt, std::nullopt, false}; }

std::expected<ExecOutcome, ModuleError> UnavailableModule::run_script(std::string_view, std::uint32_t,
                                                                      const std::string&) {
  return std::unexpected(ModuleError::Unavailable{message_});
}

std::expected<StateOutcome, ModuleError> UnavailableModule::fetch_state(const std::string&, const std::string&) {
  return std::unexpected(ModuleError::Unavailable{message_});
}

void UnavailableModule::disconnect() {}
