#include "server/tool_bodies.h"

#include "server/execute_script_worker.h"
#include "server/finish_tool_call.h"
#include "server/get_state_worker.h"

namespace {

// What a pool job hands back: the answer already made safe (the costly part
// of finishing a call stays off the runtime thread) and its audit record.
struct FinishedWork {
  std::string text;
  AuditRecord record;
};

FinishedWork make_safe(const HubState& state, WorkerOutcome outcome) {
  return FinishedWork{safe_answer_text(state, std::move(outcome.answer)), std::move(outcome.record)};
}

// A worker that did not complete leaves an audit line with every field of
// the call unknown.
FinishedWork incomplete_work(const HubState& state) {
  return make_safe(state, WorkerOutcome{incomplete_request_answer(), AuditRecord{}});
}

}  // namespace

nlohmann::json incomplete_request_answer() {
  return {{"status", "refused"}, {"reason", "the request could not be completed"}};
}

asio::awaitable<std::string> get_state_body(BlockingPool& pool, SharedHubState state, GetStateParams params) {
  // The job is a named local: g++ 12 mishandles temporaries with captures in a
  // co_await operand.
  auto job = [state, target = std::move(params.target_app)]() mutable {
    return make_safe(*state, run_get_state(state, std::move(target)));
  };
  auto outcome = co_await pool.run(std::move(job));
  FinishedWork finished = outcome ? std::move(*outcome) : incomplete_work(*state);
  // Journal lines are appended here, on the runtime thread, one after another.
  co_return journal_tool_call(*state, std::move(finished.text), std::move(finished.record), std::nullopt);
}

asio::awaitable<std::string> execute_script_body(BlockingPool& pool, SharedHubState state, ExecuteScriptParams params) {
  // The worker gets its own copy of the script; the body keeps the original
  // for the journal's script_text.
  auto job = [state, target = std::move(params.target_app), script = params.script_content]() mutable {
    return make_safe(*state, run_execute_script(state, std::move(target), std::move(script)));
  };
  auto outcome = co_await pool.run(std::move(job));
  FinishedWork finished = outcome ? std::move(*outcome) : incomplete_work(*state);
  co_return journal_tool_call(*state, std::move(finished.text), std::move(finished.record),
                              std::string_view(params.script_content));
}
