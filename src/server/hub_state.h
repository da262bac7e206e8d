#pragma once
// The server's shared state: built once before serving, never changed
// afterwards, and shared by every request and worker through a
// reference-counted handle (so it needs no lock).
#include <memory>
#include <optional>
#include <string>

#include "config/config.h"
#include "modules/app_registry.h"
#include "server/audit_journal.h"
#include "server/clock.h"

struct HubState {
  Config config;
  AppRegistry apps;
  AuditJournal audit;
  std::string token;
  std::string runtime_dir;
  std::optional<std::string> home;
  std::shared_ptr<const Clock> clock;
};

using SharedHubState = std::shared_ptr<const HubState>;
