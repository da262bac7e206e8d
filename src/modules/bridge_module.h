#pragma once
// The module of an application reached through a bridge (GIMP, Krita,
// Blender; LibreOffice builds on it): each operation is one request of the
// bridge protocol over the connection of the module's slot.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "modules/app_factory.h"
#include "modules/app_module.h"
#include "protocol/bridge_client_error.h"
#include "protocol/bridge_connection.h"
#include "protocol/connection_slot.h"

inline constexpr std::chrono::milliseconds BRIDGE_PROBE_TIMEOUT{5000};
inline constexpr std::chrono::milliseconds BRIDGE_RETRY_DELAY{100};
inline constexpr std::string_view MALFORMED_ANSWER_TEXT = "the bridge sent a malformed answer";
inline constexpr std::string_view STATE_REFUSED_TEXT = "the bridge could not report the state";

struct BridgeSettings {
  std::string token;
  std::string app_name;  // the application the bridge's hello must announce
  HubLimits limits;
  std::uint16_t port = 0;
  std::chrono::milliseconds request_timeout{0};  // of `state` requests
  std::chrono::milliseconds retry_delay = BRIDGE_RETRY_DELAY;
  std::shared_ptr<ConnectionSlot> slot;
  std::optional<std::string> family;  // LibreOffice document family
};

using BridgeAnswer = std::pair<nlohmann::json, std::shared_ptr<BridgeConnection>>;

class BridgeModule : public AppModule {
 public:
  explicit BridgeModule(BridgeSettings settings) : settings_(std::move(settings)) {}

  ModuleStatus probe() override;
  std::expected<ExecOutcome, ModuleError> run_script(std::string_view script, std::uint32_t timeout_s,
                                                     const std::string& work_dir) override;
  std::expected<StateOutcome, ModuleError> fetch_state(const std::string& capture_path,
                                                       const std::string& work_dir) override;
  void disconnect() override;

  const BridgeSettings& settings() const { return settings_; }

  // One exchange, and after a failure other than busy or time-out a single
  // retry on a new connection.
  std::expected<BridgeAnswer, BridgeClientError> exchange_with_retry(const nlohmann::json& request,
                                                                     std::chrono::milliseconds timeout);
  // Gives up one connection: it is shut down and leaves the slot if still there.
  void drop_connection(const std::shared_ptr<BridgeConnection>& connection);

 private:
  std::expected<std::shared_ptr<BridgeConnection>, BridgeClientError> connect();

  const BridgeSettings settings_;
};

// Busy and Timeout keep their meaning; everything else makes the application
// unavailable with the error's text.
ModuleError bridge_failure(const BridgeClientError& error);

// The factory of gimp, krita and blender: a module with a slot of its own.
std::shared_ptr<AppModule> make_bridge_module(std::string_view name, const AppConfig& app, const std::string& token,
                                              const HubLimits& limits, SlotsByPort& slots_by_port);
