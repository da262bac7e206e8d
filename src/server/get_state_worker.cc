/*
 * Builds the answer to one get_state call, together with its audit record. The target "hub" yields
 * a list of every registered module, each probed for its connection and versions. Any other target
 * passes the name check and gets its work directory, captures directory and capture path before
 * the module fetches its state; a returned screenshot goes through accept_screenshot. Every
 * failure becomes a StateAnswer whose reason is its only warning, so run_get_state builds the same
 * object shape for every outcome.
 */
#include "server/get_state_worker.h"

#include "base/effective_uid.h"
#include "config/private_files.h"
#include "mcp/server_identity.h"
#include "server/captures.h"
#include "server/captures_screenshot.h"
#include "server/clock.h"
#include "server/find_target.h"
#include "server/work_dir.h"

namespace {

constexpr std::string_view HUB_TARGET = "hub";

// The defaults describe a successful document answer, with connected false until a path sets it.
struct StateAnswer {
  std::vector<std::string> warnings;
  std::optional<std::string> app_version;
  std::optional<std::string> bridge_version;
  std::optional<std::string> screenshot;
  nlohmann::json state;
  std::string_view status = "ok";
  std::string_view content_origin = "document";
  bool connected = false;
};

StateAnswer failed_state_answer(std::string_view status, bool connected, std::string reason) {
  StateAnswer answer;
  answer.status = status;
  answer.connected = connected;
  answer.warnings.push_back(std::move(reason));
  return answer;
}

// An absent text becomes JSON null, so the key is present in the answer either way.
nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

StateAnswer module_list(const HubState& state) {
  nlohmann::json modules = nlohmann::json::array();
  for (const auto& entry : state.apps) {
    const ModuleStatus status = entry.module->probe();
    modules.push_back({{"name", entry.name},
                       {"mode", app_mode_text(entry.mode)},
                       {"connected", status.connected},
                       {"app_version", optional_text(status.app_version)},
                       {"bridge_version", optional_text(status.bridge_version)}});
  }
  StateAnswer answer;
  answer.state = {{"modules", std::move(modules)}};
  answer.app_version = std::string(SERVER_VERSION);
  answer.connected = true;
  answer.content_origin = "hub";
  return answer;
}

StateAnswer application_state(const HubState& state, const std::string& target_app) {
  if (auto found = find_target(active_names(state.apps), target_app); !found) {
    return failed_state_answer("refused", false, found.error().text());
  }
  const auto module = *find_app(state.apps, target_app);
  auto work_dir = prepare_work_dir(state.runtime_dir, target_app);
  if (!work_dir) return failed_state_answer("refused", false, work_dir.error());

  const std::string captures = captures_dir(state);
  auto capture_refusal = [](const HubError& error) {
    return failed_state_answer("refused", false, "cannot prepare the captures directory: " + error.text());
  };
  if (auto ready = ensure_private_dir(captures, effective_uid()); !ready) return capture_refusal(ready.error());
  // The capture file name is stamped from the clock's current time, read once here.
  auto capture_path = make_capture_path(captures, target_app, capture_stamp(format_utc_timestamp((*state.clock)())));
  if (!capture_path) return capture_refusal(capture_path.error());

  auto outcome = module->fetch_state(*capture_path, *work_dir);
  if (!outcome) {
    // Only an Unavailable module reports connected false; any other module error keeps connected
    // true.
    const bool connected = !outcome.error().is<ModuleError::Unavailable>();
    return failed_state_answer(outcome.error().status_word(), connected, outcome.error().text());
  }
  StateAnswer answer;
  answer.warnings = std::move(outcome->warnings);
  answer.app_version = std::move(outcome->app_version);
  answer.bridge_version = std::move(outcome->bridge_version);
  answer.state = std::move(outcome->state);
  // The screenshot passes through accept_screenshot, together with the warnings, before it reaches
  // the answer.
  if (outcome->screenshot) answer.screenshot = accept_screenshot(captures, answer.warnings, *outcome->screenshot);
  answer.connected = true;
  return answer;
}

}  // namespace

WorkerOutcome run_get_state(const SharedHubState& state, std::string target_app) {
  const MonotonicTime start = std::chrono::steady_clock::now();
  // Old captures are purged before each call, whatever the target.
  purge_captures(*state);
  StateAnswer answer = target_app == HUB_TARGET ? module_list(*state) : application_state(*state, target_app);
  const std::uint64_t duration = duration_ms(start, std::chrono::steady_clock::now());
  // captured_at is read after the work has finished, so it is not earlier than the capture file's
  // stamp.
  const std::string captured_at = format_utc_timestamp((*state->clock)());

  AuditRecord record;
  record.tool = "get_state";
  record.target_app = target_app;
  // The status word goes only to the journal record. The client's object has no status key and
  // shows failures through connected and warnings.
  record.status = std::string(answer.status);
  record.duration_ms = duration;

  nlohmann::json object = {{"app", std::move(target_app)},
                           {"connected", answer.connected},
                           {"app_version", optional_text(answer.app_version)},
                           {"bridge_version", optional_text(answer.bridge_version)},
                           {"captured_at", captured_at},
                           {"state", std::move(answer.state)},
                           {"content_origin", answer.content_origin},
                           {"screenshot", optional_text(answer.screenshot)},
                           {"warnings", std::move(answer.warnings)}};
  return WorkerOutcome{std::move(object), std::move(record)};
}
