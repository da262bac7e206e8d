#include "server/tool_bodies.h"

#include <asio/any_io_executor.hpp>
#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>

#include "server/execute_script_worker.h"
#include "server/finish_tool_call.h"
#include "server/get_state_worker.h"

namespace {

// What a call's pool job leaves for its body. It lives beside the job, not in
// its return value, so that it outlasts a job that throws: once the append of
// the call's line has begun, the body hands back the answer and never appends
// a line of its own, whatever the job does afterwards.
struct JobOutcome {
  std::string text;
  bool line_begun = false;
};

// The loop the body runs on, when it is an io_context: once it has stopped,
// serving has ended and the body will never be resumed.
const asio::io_context* body_loop(const asio::any_io_executor& executor) {
  const auto* loop_executor = executor.target<asio::io_context::executor_type>();
  return loop_executor == nullptr ? nullptr : &loop_executor->context();
}

// Runs `finish` (which gives the answer made safe and its line's body) and
// then appends the call's line, all in one pool job: one hand-over to the pool
// per call. The append may wait for the journal's lock, which is why it is not
// left to the runtime thread. Gives the answer text once the append has begun,
// or nothing when the job did not get that far: it never ran, or `finish`
// threw. A call still running when serving ends (its loop has stopped) gets
// neither an answer nor a line.
template <typename Finish>
asio::awaitable<std::optional<std::string>> finish_and_journal(BlockingPool& pool, SharedHubState state,
                                                               Finish finish) {
  auto outcome = std::make_shared<JobOutcome>();
  const auto executor = co_await asio::this_coro::executor;
  const asio::io_context* loop = body_loop(executor);
  auto job = [state, finish = std::move(finish), outcome, loop]() mutable {
    FinishedCall call = finish();
    if (loop != nullptr && loop->stopped()) return;
    outcome->text = std::move(call.text);
    outcome->line_begun = true;
    journal_line(*state, call.journal_body, AUDIT_LOCK_WAIT);
  };
  // The completion is posted after the job has ended, so what it left in
  // `outcome` is seen here.
  auto running = pool.run(std::move(job));
  co_await std::move(running);
  if (!outcome->line_begun) co_return std::nullopt;
  co_return std::move(outcome->text);
}

// The answer of a call whose worker did not complete, and its line with every
// field of the call unknown, appended on the pool like any other. Should the
// pool not run that job either, the line is appended here, but only if the
// journal is free at once.
asio::awaitable<std::string> answer_incomplete(BlockingPool& pool, SharedHubState state,
                                               std::optional<std::string_view> script) {
  FinishedCall call = prepare_finish(*state, incomplete_request_answer(), AuditRecord{}, script);
  auto journalling = finish_and_journal(pool, state, [call] { return call; });
  if (auto text = co_await std::move(journalling)) co_return std::move(*text);
  journal_line(*state, call.journal_body, std::chrono::milliseconds(0));
  co_return std::move(call.text);
}

}  // namespace

nlohmann::json incomplete_request_answer() {
  return {{"status", "refused"}, {"reason", "the request could not be completed"}};
}

asio::awaitable<std::string> get_state_body(BlockingPool& pool, SharedHubState state, GetStateParams params) {
  // The function is a named local: g++ 12 mishandles temporaries with captures
  // in a co_await operand.
  auto finish = [state, target = std::move(params.target_app)]() mutable {
    WorkerOutcome outcome = run_get_state(state, std::move(target));
    return prepare_finish(*state, std::move(outcome.answer), std::move(outcome.record), std::nullopt);
  };
  auto answering = finish_and_journal(pool, state, std::move(finish));
  if (auto text = co_await std::move(answering)) co_return std::move(*text);
  auto incomplete = answer_incomplete(pool, state, std::nullopt);
  co_return co_await std::move(incomplete);
}

asio::awaitable<std::string> execute_script_body(BlockingPool& pool, SharedHubState state, ExecuteScriptParams params) {
  // The job gets its own copy of the script; the body keeps the original for
  // the journal line of a job that did not complete.
  auto finish = [state, target = std::move(params.target_app), script = params.script_content]() mutable {
    WorkerOutcome outcome = run_execute_script(state, std::move(target), script);
    return prepare_finish(*state, std::move(outcome.answer), std::move(outcome.record), std::string_view(script));
  };
  auto answering = finish_and_journal(pool, state, std::move(finish));
  if (auto text = co_await std::move(answering)) co_return std::move(*text);
  auto incomplete = answer_incomplete(pool, state, std::string_view(params.script_content));
  co_return co_await std::move(incomplete);
}
