#pragma once
// The blocking worker behind every get_state call: the module list for "hub",
// or one application's state with a verified screenshot. Never fails: every
// refusal and module failure is told by `connected` and the warnings.
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "server/audit_record.h"
#include "server/hub_state.h"

struct WorkerOutcome {
  nlohmann::json answer;
  AuditRecord record;
};

WorkerOutcome run_get_state(const SharedHubState& state, std::string target_app);
