#pragma once
// The end of every tool call: the answer is made safe and written as compact
// JSON, and one line describing the call is appended to the audit journal.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "server/audit_record.h"
#include "server/hub_state.h"
#include "server/server_error.h"

// What the client gets when an answer cannot be made safe (75 bytes).
inline constexpr std::string_view UNSAFE_ANSWER_TEXT =
    R"({"reason":"the answer could not be made safe to return","status":"refused"})";

// The sanitised answer as compact JSON, members in byte order.
std::expected<std::string, OutputError> render_answer(nlohmann::json answer, std::string_view token,
                                                      std::uint64_t limit);

// The answer made safe as compact JSON; UNSAFE_ANSWER_TEXT when it cannot be.
std::string safe_answer_text(const HubState& state, nlohmann::json answer);

// A finished call, ready for its journal line: the safe answer text and the
// body of the line (everything but its ts), or why the body could not be made.
struct FinishedCall {
  std::string text;
  std::expected<std::string, AuditError> journal_body;
};

// The two halves of finishing a call, so that everything costly runs off the
// runtime thread: `prepare_finish` makes the answer safe and the line's body;
// `journal_finished_call` appends the line (a failure is only reported on
// standard error) and hands back the text unchanged. The append may wait up
// to `lock_wait` for the journal (append_audit_line).
FinishedCall prepare_finish(const HubState& state, nlohmann::json answer, AuditRecord record,
                            std::optional<std::string_view> script);
std::string journal_finished_call(const HubState& state, FinishedCall call,
                                  std::chrono::milliseconds lock_wait = AUDIT_LOCK_WAIT);
// The appending part alone: appends the body's line, or reports why there is
// none.
void journal_line(const HubState& state, const std::expected<std::string, AuditError>& journal_body,
                  std::chrono::milliseconds lock_wait);

// Both halves in turn. Never fails.
std::string finish_tool_call(const SharedHubState& state, nlohmann::json answer, AuditRecord record,
                             std::optional<std::string_view> script);
