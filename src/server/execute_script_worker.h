#pragma once
// The blocking worker behind every execute_script call: target, size, work
// directory, the script guard and the audit journal decide whether the script
// may run; the module runs it. Never fails: every refusal and every failure of
// the application is an answer with a status word and, where there is one, a
// reason.
#include <string>
#include <vector>

#include "modules/app_module.h"
#include "server/get_state_worker.h"
#include "server/hub_state.h"

WorkerOutcome run_execute_script(const SharedHubState& state, std::string target_app, const std::string& script);

struct ExecuteAnswer {
  std::string_view status;
  std::string stdout_text;
  std::string stderr_text;
  nlohmann::json result;
  nlohmann::json error;
  std::optional<std::string> reason;
  bool truncated = false;  // the module cut an output stream
};

ExecuteAnswer execute_failure_answer(const ModuleError& error);
ExecuteAnswer execute_success_answer(ExecOutcome outcome, const std::vector<std::string>& guard_warnings);
