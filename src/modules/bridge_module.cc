/*
 * Carries the module's operations to a bridge as JSON requests, over the connection kept in the
 * module's ConnectionSlot, which callers share under the slot's lock. Each operation connects,
 * exchanges one request and reads the members of the answer. Ping and state go through
 * exchange_with_retry, while execute does its own narrower retry. A connection whose exchange
 * failed with anything but busy or time-out is shut down and taken out of the slot, so the next
 * connect starts afresh; busy and time-out failures keep it. bridge_failure turns the client's
 * errors into module errors for the callers.
 */
#include "modules/bridge_module.h"

#include <fmt/format.h>

#include <thread>

#include "base/utf8.h"
#include "modules/bridge_answer.h"
#include "modules/unavailable_module.h"
#include "protocol/connect_bridge.h"
#include "protocol/exchange.h"

namespace {

// Busy and time-out are the failures after which the connection is kept and no retry is made.
bool is_busy_or_timeout(const BridgeClientError& error) {
  return error.is<BridgeClientError::Busy>() || error.is<BridgeClientError::Timeout>();
}

// False for an absent member and for any non-boolean value, so {"busy": 1} does not count as busy.
bool is_true(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json member = answer_member(object, key);
  return member.is_boolean() && member.get<bool>();
}

void shut_down(const std::shared_ptr<BridgeConnection>& connection) {
  if (connection) connection->shut_down();
}

}  // namespace

ModuleError bridge_failure(const BridgeClientError& error) {
  if (error.is<BridgeClientError::Busy>()) return ModuleError::Busy{};
  if (error.is<BridgeClientError::Timeout>()) return ModuleError::Timeout{};
  return ModuleError::Unavailable{error.text()};
}

std::expected<std::shared_ptr<BridgeConnection>, BridgeClientError> BridgeModule::connect() {
  return connect_bridge(*settings_.slot, BridgeTarget{.port = settings_.port,
                                                      .token = settings_.token,
                                                      .app_name = settings_.app_name,
                                                      .max_line_bytes = settings_.limits.max_line_bytes});
}

// The connection is shut down first, outside the lock. The slot is cleared only when it still
// holds this very connection, so one that another caller has put there since survives. When the
// lock reports poisoned, the slot is left as it is, but the connection is still shut down.
void BridgeModule::drop_connection(const std::shared_ptr<BridgeConnection>& connection) {
  shut_down(connection);
  auto guard = settings_.slot->lock.lock();
  if (!guard.poisoned() && settings_.slot->connection == connection) settings_.slot->connection.reset();
}

// A failed first connect also leads to the delay and the second attempt. The retry sends the
// request again whether or not the first attempt sent it, which is why execute does not use it.
// When both attempts fail, the second attempt's error is returned.
std::expected<BridgeAnswer, BridgeClientError> BridgeModule::exchange_with_retry(const nlohmann::json& request,
                                                                                 std::chrono::milliseconds timeout) {
  auto connection = connect();
  if (connection) {
    auto answer = exchange(**connection, request, timeout);
    if (answer) return BridgeAnswer{std::move(*answer), *connection};
    if (is_busy_or_timeout(answer.error())) return std::unexpected(answer.error());
    drop_connection(*connection);
  }
  // The delay lies only between the two attempts, never after the second.
  std::this_thread::sleep_for(settings_.retry_delay);

  connection = connect();
  if (!connection) return std::unexpected(connection.error());
  auto answer = exchange(**connection, request, timeout);
  if (answer) return BridgeAnswer{std::move(*answer), *connection};
  if (!is_busy_or_timeout(answer.error())) drop_connection(*connection);
  return std::unexpected(answer.error());
}

ModuleStatus BridgeModule::probe() {
  // The versions come from the hello of the connection that answered the ping.
  const auto answer = exchange_with_retry({{"type", "ping"}}, BRIDGE_PROBE_TIMEOUT);
  if (answer) return ModuleStatus{answer->second->hello.app_version, answer->second->hello.bridge_version, true};
  // A busy bridge still counts as connected when the slot holds a connection whose hello gives the
  // versions; otherwise, as for every other failure, the status is disconnected and has no
  // versions.
  if (answer.error().is<BridgeClientError::Busy>()) {
    // Reachable, only occupied.
    auto guard = settings_.slot->lock.lock();
    const auto& connection = settings_.slot->connection;
    if (!guard.poisoned() && connection) {
      return ModuleStatus{connection->hello.app_version, connection->hello.bridge_version, true};
    }
  }
  return ModuleStatus{std::nullopt, std::nullopt, false};
}

std::expected<ExecOutcome, ModuleError> BridgeModule::run_script(std::string_view script, std::uint32_t timeout_s,
                                                                 const std::string& work_dir) {
  // The work directory is sent as display text, with invalid UTF-8 replaced as in paths shown in
  // messages.
  nlohmann::json request = {
      {"type", "execute"}, {"script", script}, {"timeout_s", timeout_s}, {"work_dir", display_path(work_dir)}};
  if (settings_.family) add_family(request, *settings_.family);
  // The client waits exactly as long as the script may run: timeout_s 30 gives a 30 s exchange.
  const std::chrono::seconds timeout(timeout_s);

  auto connection = connect();
  if (!connection) return std::unexpected(bridge_failure(connection.error()));
  auto answer = exchange(**connection, request, timeout);
  // A request that certainly did not reach the bridge is sent once more on a
  // new connection; one that may have reached it never is.
  if (!answer && answer.error().is<BridgeClientError::Closed>() &&
      !std::get<BridgeClientError::Closed>(answer.error().value).request_sent) {
    // Only one resend is made; a second failure of any kind, Closed included, falls through to the
    // error path below.
    drop_connection(*connection);
    std::this_thread::sleep_for(settings_.retry_delay);
    connection = connect();
    if (!connection) return std::unexpected(bridge_failure(connection.error()));
    answer = exchange(**connection, request, timeout);
  }
  if (!answer) {
    // After a resend the error is the second attempt's; busy and time-out keep the connection in
    // place for later calls.
    if (!is_busy_or_timeout(answer.error())) drop_connection(*connection);
    return std::unexpected(bridge_failure(answer.error()));
  }

  // Busy is checked before ok, so an answer that carries both is reported as Busy.
  if (is_true(*answer, "busy")) return std::unexpected(ModuleError::Busy{});
  const nlohmann::json ok = answer_member(*answer, "ok");
  // An answer without a boolean ok cannot be read further, and dropping its connection makes the
  // next call connect anew.
  if (!ok.is_boolean()) {
    drop_connection(*connection);
    return std::unexpected(ModuleError::Unavailable{std::string(MALFORMED_ANSWER_TEXT)});
  }
  ExecOutcome outcome;
  outcome.stdout_text = answer_string_field(*answer, "stdout");
  outcome.stderr_text = answer_string_field(*answer, "stderr");
  outcome.result = answer_member(*answer, "result");
  outcome.ok = ok.get<bool>();
  // error stays null on success; on failure answer_error_info yields the type, message and
  // traceback texts, or null when the answer has no error member.
  outcome.error = outcome.ok ? nlohmann::json() : answer_error_info(answer_member(*answer, "error"));
  return outcome;
}

std::expected<StateOutcome, ModuleError> BridgeModule::fetch_state(const std::string& capture_path,
                                                                   const std::string& /*work_dir*/) {
  // work_dir is not sent; the bridge gets only the capture path.
  nlohmann::json request = {{"type", "state"}, {"capture_path", display_path(capture_path)}};
  if (settings_.family) add_family(request, *settings_.family);

  const auto answer = exchange_with_retry(request, settings_.request_timeout);
  if (!answer) return std::unexpected(bridge_failure(answer.error()));
  const auto& [object, connection] = *answer;
  if (is_true(object, "busy")) return std::unexpected(ModuleError::Busy{});
  // Unlike run_script, a missing or non-boolean ok is treated here as a refusal, not as a
  // malformed answer, and the connection is kept.
  if (!is_true(object, "ok")) return std::unexpected(ModuleError::Unavailable{std::string(STATE_REFUSED_TEXT)});

  StateOutcome outcome;
  outcome.warnings = warning_texts(answer_member(object, "warnings"));
  const nlohmann::json screenshot = answer_member(object, "screenshot");
  // A screenshot member that is not a string leaves the outcome's screenshot unset.
  if (screenshot.is_string()) outcome.screenshot = screenshot.get<std::string>();
  outcome.app_version = connection->hello.app_version;
  outcome.bridge_version = connection->hello.bridge_version;
  outcome.state = answer_member(object, "state");
  return outcome;
}

// The connection leaves the slot under the lock but is shut down only after the lock is released;
// with a poisoned lock nothing is shut down.
void BridgeModule::disconnect() {
  std::shared_ptr<BridgeConnection> connection;
  {
    auto guard = settings_.slot->lock.lock();
    if (guard.poisoned()) return;
    connection = std::move(settings_.slot->connection);
    settings_.slot->connection.reset();
  }
  shut_down(connection);
}

std::shared_ptr<AppModule> make_bridge_module(std::string_view name, const AppConfig& app, const std::string& token,
                                              const HubLimits& limits, SlotsByPort& /*slots_by_port*/) {
  // Without a port the application is reported unavailable: for the name x the text reads
  // "apps.x.port is not set".
  if (!app.port) return std::make_shared<UnavailableModule>(fmt::format("apps.{}.port is not set", name));
  // A slot of its own even when another application is configured on the same port.
  return std::make_shared<BridgeModule>(BridgeSettings{
      .token = token,
      .app_name = std::string(name),
      .limits = limits,
      .port = *app.port,
      .request_timeout = std::chrono::seconds(limits.default_timeout_s),
      .retry_delay = BRIDGE_RETRY_DELAY,
      .slot = std::make_shared<ConnectionSlot>(),
      .family = std::nullopt,
  });
}
