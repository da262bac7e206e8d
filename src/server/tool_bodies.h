#pragma once
// The asynchronous bodies of the two tools. One pool job per call runs the
// worker, makes its answer safe and appends the call's journal line, which may
// wait for the journal's lock; the line is appended once, also when the job
// throws.
#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <string>

#include "runtime/blocking_pool.h"
#include "server/hub_state.h"
#include "server/tool_params.h"

// {"reason":"the request could not be completed","status":"refused"}: the
// answer when a worker threw or never ran.
nlohmann::json incomplete_request_answer();

asio::awaitable<std::string> get_state_body(BlockingPool& pool, SharedHubState state, GetStateParams params);
asio::awaitable<std::string> execute_script_body(BlockingPool& pool, SharedHubState state, ExecuteScriptParams params);
