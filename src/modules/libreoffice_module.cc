/*
 * Builds the LibreOffice targets. A target name maps to its document family through a fixed table,
 * and targets on one bridge port get one shared connection slot from the caller's list. The built
 * module adds a warning to fetched state when no document is active. An unknown name or an unset
 * bridge port gives a module that only reports why.
 */
#include "modules/libreoffice_module.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "modules/unavailable_module.h"

namespace {

// Each target name with the family it serves; family_of scans this table, so any other name is not
// a LibreOffice target.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> FAMILIES{{
    {"libreoffice-writer", "writer"},
    {"libreoffice-calc", "calc"},
    {"libreoffice-impress", "impress"},
}};

std::optional<std::string_view> family_of(std::string_view name) {
  for (const auto& [target, family] : FAMILIES) {
    if (target == name) return family;
  }
  return std::nullopt;
}

// The slot of the port, made and entered on first use.
std::shared_ptr<ConnectionSlot> slot_for_port(SlotsByPort& slots_by_port, std::uint16_t port) {
  // A port not yet listed gets a new slot appended, so a second target on the same port, such as
  // calc after writer, receives the very same slot.
  const auto found = std::find_if(slots_by_port.begin(), slots_by_port.end(),
                                  [port](const auto& entry) { return entry.first == port; });
  if (found != slots_by_port.end()) return found->second;
  auto slot = std::make_shared<ConnectionSlot>();
  slots_by_port.emplace_back(port, slot);
  return slot;
}

}  // namespace

std::expected<StateOutcome, ModuleError> LibreOfficeModule::fetch_state(const std::string& capture_path,
                                                                        const std::string& work_dir) {
  auto outcome = BridgeModule::fetch_state(capture_path, work_dir);
  if (!outcome) return outcome;
  const nlohmann::json& state = outcome->state;
  // The warning comes only when "active" exists and is JSON null; a missing member or any other
  // value leaves the outcome as the bridge gave it.
  if (state.is_object() && state.contains("active") && state["active"].is_null()) {
    outcome->warnings.push_back(fmt::format(
        "no active {0} document: LibreOffice has no current document, or its current document is not a {0} document",
        family_));
  }
  return outcome;
}

std::shared_ptr<AppModule> make_libreoffice_module(std::string_view name, const AppConfig& app,
                                                   const std::string& token, const HubLimits& limits,
                                                   SlotsByPort& slots_by_port) {
  const auto family = family_of(name);
  // The name is checked first, so an unknown name is reported as not available even when a bridge
  // port is set.
  if (!family) return std::make_shared<UnavailableModule>(std::string(MODULE_NOT_AVAILABLE_TEXT));
  if (!app.bridge_port) {
    return std::make_shared<UnavailableModule>(fmt::format("apps.{}.bridge_port is not set", name));
  }
  return std::make_shared<LibreOfficeModule>(
      BridgeSettings{
          .token = token,
          .app_name = "libreoffice",
          .limits = limits,
          .port = *app.bridge_port,
          .request_timeout = std::chrono::seconds(limits.default_timeout_s),
          .retry_delay = BRIDGE_RETRY_DELAY,
          .slot = slot_for_port(slots_by_port, *app.bridge_port),
          .family = std::string(*family),
      },
      std::string(*family));
}
