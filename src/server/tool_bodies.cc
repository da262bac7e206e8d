#include "server/tool_bodies.h"

#include "server/execute_script_worker.h"
#include "server/finish_tool_call.h"
#include "server/get_state_worker.h"

namespace {

// A worker that did not complete leaves an audit line with every field of
// the call unknown.
FinishedCall incomplete_call(const HubState& state, std::optional<std::string_view> script) {
  return prepare_finish(state, incomplete_request_answer(), AuditRecord{}, script);
}

// Appends the call's journal line on a pool thread, where the wait for the
// journal's lock may block, then hands back the answer text. Lines of calls
// that finish together follow one another in the order they get the lock.
// Should the pool not run the job, the line is appended here, but only if
// the journal is free at once.
asio::awaitable<std::string> journal_and_answer(BlockingPool& pool, SharedHubState state, FinishedCall call) {
  auto body = std::make_shared<const std::expected<std::string, AuditError>>(std::move(call.journal_body));
  auto job = [state, body] { journal_line(*state, *body, AUDIT_LOCK_WAIT); };
  auto appending = pool.run(std::move(job));
  const auto appended = co_await std::move(appending);
  if (!appended) journal_line(*state, *body, std::chrono::milliseconds(0));
  co_return std::move(call.text);
}

}  // namespace

nlohmann::json incomplete_request_answer() {
  return {{"status", "refused"}, {"reason", "the request could not be completed"}};
}

asio::awaitable<std::string> get_state_body(BlockingPool& pool, SharedHubState state, GetStateParams params) {
  // The job is a named local: g++ 12 mishandles temporaries with captures in a
  // co_await operand.
  auto job = [state, target = std::move(params.target_app)]() mutable {
    WorkerOutcome outcome = run_get_state(state, std::move(target));
    return prepare_finish(*state, std::move(outcome.answer), std::move(outcome.record), std::nullopt);
  };
  auto finished = co_await pool.run(std::move(job));
  FinishedCall call = finished ? std::move(*finished) : incomplete_call(*state, std::nullopt);
  auto journalling = journal_and_answer(pool, state, std::move(call));
  co_return co_await std::move(journalling);
}

asio::awaitable<std::string> execute_script_body(BlockingPool& pool, SharedHubState state, ExecuteScriptParams params) {
  // The job gets its own copy of the script; the body keeps the original for
  // the journal line of a job that never ran.
  auto job = [state, target = std::move(params.target_app), script = params.script_content]() mutable {
    WorkerOutcome outcome = run_execute_script(state, std::move(target), script);
    return prepare_finish(*state, std::move(outcome.answer), std::move(outcome.record), std::string_view(script));
  };
  auto finished = co_await pool.run(std::move(job));
  FinishedCall call =
      finished ? std::move(*finished) : incomplete_call(*state, std::string_view(params.script_content));
  auto journalling = journal_and_answer(pool, state, std::move(call));
  co_return co_await std::move(journalling);
}
