#include "server/tool_bodies.h"

#include "server/execute_script_worker.h"
#include "server/finish_tool_call.h"
#include "server/get_state_worker.h"

namespace {

// A worker that did not complete leaves an audit line with every field of
// the call unknown.
WorkerOutcome incomplete_outcome() { return WorkerOutcome{incomplete_request_answer(), AuditRecord{}}; }

}  // namespace

nlohmann::json incomplete_request_answer() {
  return {{"status", "refused"}, {"reason", "the request could not be completed"}};
}

asio::awaitable<std::string> get_state_body(BlockingPool& pool, SharedHubState state, GetStateParams params) {
  // The job is a named local: g++ 12 mishandles temporaries with captures in a
  // co_await operand.
  auto job = [state, target = std::move(params.target_app)]() mutable { return run_get_state(state, std::move(target)); };
  auto outcome = co_await pool.run(std::move(job));
  WorkerOutcome finished = outcome ? std::move(*outcome) : incomplete_outcome();
  co_return finish_tool_call(state, std::move(finished.answer), std::move(finished.record), std::nullopt);
}

asio::awaitable<std::string> execute_script_body(BlockingPool& pool, SharedHubState state,
                                                 ExecuteScriptParams params) {
  // The worker gets its own copy of the script; the body keeps the original
  // for the journal's script_text.
  auto job = [state, target = std::move(params.target_app), script = params.script_content]() mutable {
    return run_execute_script(state, std::move(target), std::move(script));
  };
  auto outcome = co_await pool.run(std::move(job));
  WorkerOutcome finished = outcome ? std::move(*outcome) : incomplete_outcome();
  co_return finish_tool_call(state, std::move(finished.answer), std::move(finished.record),
                             std::string_view(params.script_content));
}
