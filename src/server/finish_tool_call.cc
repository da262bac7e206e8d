#include "server/finish_tool_call.h"

#include "base/line_writer.h"
#include "mcp/server_identity.h"
#include "server/sanitize_answer.h"

std::expected<std::string, OutputError> render_answer(nlohmann::json answer, std::string_view token,
                                                      std::uint64_t limit) {
  auto clean = sanitize_answer(std::move(answer), token, limit);
  if (!clean) return std::unexpected(std::move(clean.error()));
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

std::string journal_tool_call(const HubState& state, std::string text, AuditRecord record,
                              std::optional<std::string_view> script) {
  record.output_bytes = text.size();
  if (auto appended = append_audit_line(state.audit, std::move(record), script); !appended) {
    report_line(SERVER_NAME, appended.error().text());
  }
  return text;
}

std::string finish_tool_call(const SharedHubState& state, nlohmann::json answer, AuditRecord record,
                             std::optional<std::string_view> script) {
  return journal_tool_call(*state, safe_answer_text(*state, std::move(answer)), std::move(record), script);
}
