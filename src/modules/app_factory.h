#pragma once
// A module factory: the function that makes the module of one application,
// and the one mode that module supports. The program's rows live with its
// wiring (cli/app_factories.h).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.h"
#include "modules/app_module.h"

// Defined with the bridge client (protocol/connection_slot.h).
struct ConnectionSlot;

// Connection slots shared by all factory calls of one registry build, so that
// modules on the same port can share one connection.
using SlotsByPort = std::vector<std::pair<std::uint16_t, std::shared_ptr<ConnectionSlot>>>;

// Takes the row's name, the application's configuration, the token, the
// limits and the shared slots; never fails (an unusable configuration gives an
// UnavailableModule).
using AppFactoryFn = std::shared_ptr<AppModule> (*)(std::string_view name, const AppConfig& app,
                                                    const std::string& token, const HubLimits& limits,
                                                    SlotsByPort& slots_by_port);

struct AppFactory {
  std::string_view name;
  AppFactoryFn factory;
  AppMode mode;  // the one mode the module supports
};
