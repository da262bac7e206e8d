/*
 * Runs one execute_script call from request to answer object and audit record. run_execute_script
 * fills the record's request fields, then execute walks its checks in order (target, script size,
 * work directory, guard, journal probe, module lookup) and returns at the first refusal. Only when
 * every check passes does the module run the script. The resulting ExecuteAnswer, whether a
 * refusal, a module failure or a success, becomes the JSON object, and its status word and the
 * elapsed time go into the record.
 */
#include "server/execute_script_worker.h"

#include "base/utf8.h"
#include "config/private_files.h"
#include "security/checks/run_guard_thread.h"
#include "security/tables/analysis_report.h"
#include "security/tables/guard_refusal_message.h"
#include "server/captures.h"
#include "server/clock.h"
#include "server/find_target.h"
#include "server/sha256_hex.h"
#include "server/work_dir.h"

namespace {

constexpr std::string_view GUARD_WARNING_PREFIX = "quillmote-mcp guard warning: ";

// A refusal has empty streams, a null result and error, the reason text, and truncated left false.
ExecuteAnswer refusal(std::string reason) {
  return ExecuteAnswer{"refused", {}, {}, nullptr, nullptr, std::move(reason)};
}

// Decides whether the script may run and runs it. Fills the record's guard
// verdict once the guard has run.
ExecuteAnswer execute(const HubState& state, const std::string& target_app, const std::string& script,
                      AuditRecord& record) {
  if (auto found = find_target(active_names(state.apps), target_app); !found) return refusal(found.error().text());
  const HubLimits& limits = state.config.limits;
  if (script.size() > limits.max_script_bytes) {
    return refusal(ServerError(ServerError::ScriptTooLarge{script.size(), limits.max_script_bytes}).text());
  }
  auto work_dir = prepare_work_dir(state.runtime_dir, target_app);
  if (!work_dir) return refusal(work_dir.error());
  if (!is_valid_utf8(*work_dir)) return refusal("the work directory is not valid UTF-8");

  // The home directory reaches the guard only when it is valid UTF-8; otherwise the guard gets
  // none.
  std::optional<std::string_view> home;
  if (state.home && is_valid_utf8(*state.home)) home = *state.home;
  const GuardContext context{*work_dir, state.config.security.extra_write_roots, home};
  AnalysisReport report = run_guard_thread(script, context);
  // The guard runs even when it is bypassed, so its warnings still reach stderr on success. Calls
  // refused before this point leave record.guard at its default.
  if (state.config.security.allow_dangerous_scripts) {
    record.guard = GuardVerdict::Bypassed{};
  } else if (!report.findings.empty()) {
    record.guard = GuardVerdict::Refused{finding_categories(report.findings)};
    return refusal(guard_refusal_message(report.findings));
  } else {
    record.guard = GuardVerdict::Clean{};
  }

  // If the journal cannot be appended to, the call is refused before the script has run.
  if (auto journal = probe_append_file(state.audit.path); !journal) {
    return refusal(AuditError{journal.error()}.text());
  }
  const auto module = find_app(state.apps, target_app);
  if (!module) return refusal(ServerError(ServerError::UnknownTarget{active_names(state.apps)}).text());
  auto outcome = (*module)->run_script(script, limits.default_timeout_s, *work_dir);
  if (!outcome) return execute_failure_answer(outcome.error());
  return execute_success_answer(std::move(*outcome), report.warnings);
}

}  // namespace

ExecuteAnswer execute_failure_answer(const ModuleError& error) {
  return ExecuteAnswer{error.status_word(), {}, {}, nullptr, nullptr, error.text()};
}

ExecuteAnswer execute_success_answer(ExecOutcome outcome, const std::vector<std::string>& guard_warnings) {
  ExecuteAnswer answer{outcome.ok ? "ok" : "error",
                       std::move(outcome.stdout_text),
                       std::move(outcome.stderr_text),
                       std::move(outcome.result),
                       std::move(outcome.error),
                       std::nullopt,
                       outcome.truncated};
  // Each guard warning gets its own line after the module's stderr, which first gets a newline if
  // it lacks one. For example, stderr "boom" with warning "w" gives "boom\nquillmote-mcp guard
  // warning: w\n".
  for (const auto& warning : guard_warnings) {
    if (!answer.stderr_text.empty() && answer.stderr_text.back() != '\n') answer.stderr_text.push_back('\n');
    answer.stderr_text.append(GUARD_WARNING_PREFIX).append(warning).push_back('\n');
  }
  return answer;
}

WorkerOutcome run_execute_script(const SharedHubState& state, std::string target_app, const std::string& script) {
  const MonotonicTime start = std::chrono::steady_clock::now();
  purge_captures(*state);
  AuditRecord record;
  record.tool = "execute_script";
  record.target_app = target_app;
  record.script_bytes = script.size();
  record.script_sha256 = sha256_hex(script);

  ExecuteAnswer answer = execute(*state, target_app, script, record);
  // The duration runs from before the capture purge to after execute, so it covers hashing, every
  // check, the guard and the run.
  const std::uint64_t duration = duration_ms(start, std::chrono::steady_clock::now());
  record.status = std::string(answer.status);
  record.duration_ms = duration;

  nlohmann::json object = {{"status", answer.status},
                           {"app", std::move(target_app)},
                           {"duration_ms", duration},
                           {"stdout", std::move(answer.stdout_text)},
                           {"stderr", std::move(answer.stderr_text)},
                           {"result", std::move(answer.result)},
                           {"error", std::move(answer.error)},
                           {"truncated", answer.truncated}};
  // Only refusals and module failures carry a reason; success answers omit the key.
  if (answer.reason) object["reason"] = std::move(*answer.reason);
  return WorkerOutcome{std::move(object), std::move(record)};
}
