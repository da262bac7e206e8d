/*
 * Turns a tool's answer into the text sent back and writes its journal line. prepare_finish
 * sanitises and serialises the answer, records the text's size and formats the journal body.
 * journal_line appends that body or reports why it cannot. finish_tool_call runs both in turn with
 * the default lock wait.
 */
#include "server/finish_tool_call.h"

#include "base/line_writer.h"
#include "mcp/server_identity.h"
#include "server/sanitize_answer.h"

std::expected<std::string, OutputError> render_answer(nlohmann::json answer, std::string_view token,
                                                      std::uint64_t limit) {
  auto clean = sanitize_answer(std::move(answer), token, limit);
  if (!clean) return std::unexpected(std::move(clean.error()));
  // dump can throw for strings that are not valid UTF-8; that exception becomes a Serialise error
  // instead of escaping the call.
  try {
    return clean->dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(OutputError::Serialise{e.what()});
  }
}

std::string safe_answer_text(const HubState& state, nlohmann::json answer) {
  auto rendered = render_answer(std::move(answer), state.token, state.config.limits.max_output_bytes);
  if (!rendered) report_line(SERVER_NAME, rendered.error().text());
  return rendered ? std::move(*rendered) : std::string(UNSAFE_ANSWER_TEXT);
}

FinishedCall prepare_finish(const HubState& state, nlohmann::json answer, AuditRecord record,
                            std::optional<std::string_view> script) {
  std::string text = safe_answer_text(state, std::move(answer));
  // output_bytes counts the text actually returned, which is the 75 bytes of UNSAFE_ANSWER_TEXT
  // when sanitising failed.
  record.output_bytes = text.size();
  auto body = format_audit_body(state.audit, std::move(record), script);
  return FinishedCall{std::move(text), std::move(body)};
}

void journal_line(const HubState& state, const std::expected<std::string, AuditError>& journal_body,
                  std::chrono::milliseconds lock_wait) {
  // A body that could not be formatted is reported the same way as a failed append, and neither
  // stops the call.
  auto appended = journal_body ? append_audit_body(state.audit, *journal_body, lock_wait)
                               : std::expected<void, AuditError>(std::unexpected(journal_body.error()));
  if (!appended) report_line(SERVER_NAME, appended.error().text());
}

std::string journal_finished_call(const HubState& state, FinishedCall call, std::chrono::milliseconds lock_wait) {
  journal_line(state, call.journal_body, lock_wait);
  return std::move(call.text);
}

std::string finish_tool_call(const SharedHubState& state, nlohmann::json answer, AuditRecord record,
                             std::optional<std::string_view> script) {
  return journal_finished_call(*state, prepare_finish(*state, std::move(answer), std::move(record), script));
}
