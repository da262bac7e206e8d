/*
 * Runs the MCP session end to end over in-memory streams on a fresh runtime, with fake tool
 * bodies, so a test can feed protocol lines and inspect each answer written back. A test builds
 * its input with request, call and lines, passes it to run (or sets source itself and calls
 * run_source), then reads answers and error_text. The runtime is created in the constructor and
 * shut down in the destructor, so one harness serves one test; limits can be changed before a run.
 */
#pragma once
// Runs an MCP session over in-memory streams with fake tool bodies:
// get_state answers {"app":<target>} (after 150 ms for targets starting with
// "slow", by throwing for "throw"); execute_script answers {"bytes":<size>}.
#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <stdexcept>

#include "mcp/mcp_session.h"
#include "memory_streams.h"
#include "runtime/runtime.h"
#include "server/tool_table.h"

// A slow target keeps the call pending for 150 ms on the session's executor; only the exact target
// "throw" throws, so a slow target never does.
inline asio::awaitable<std::string> fake_get_state(GetStateParams params) {
  if (params.target_app.starts_with("slow")) {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(150));
    co_await timer.async_wait(asio::use_awaitable);
  }
  if (params.target_app == "throw") throw std::runtime_error("body failed");
  co_return nlohmann::json{{"app", params.target_app}}.dump();
}

inline asio::awaitable<std::string> fake_execute_script(ExecuteScriptParams params) {
  co_return nlohmann::json{{"bytes", params.script_content.size()}}.dump();
}

inline const std::string INITIALIZE =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"test","version":"1"}}})";

// The id is spliced in raw, so callers pass "3" for a number or "\"a\"" for a string, and params
// must already be JSON text; request("3","ping") gives {"jsonrpc":"2.0","id":3,"method":"ping"}.
inline std::string request(const std::string& id, const std::string& method, const std::string& params = "") {
  std::string line = R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method + "\"";
  if (!params.empty()) line += R"(,"params":)" + params;
  return line + "}";
}

// arguments_member is raw member text placed inside braces, so "\"name\":\"x\"" becomes params
// {"name":"x"}.
inline std::string call(const std::string& id, const std::string& arguments_member) {
  return request(id, "tools/call", "{" + arguments_member + "}");
}

// Ends each item with a newline, one message per line, as the session reads them.
inline std::string lines(std::initializer_list<std::string> items) {
  std::string text;
  for (const std::string& item : items) text += item + "\n";
  return text;
}

class SessionHarness {
 public:
  using Result = std::expected<void, SessionError>;

  SessionHarness() {
    auto made = Runtime::create();
    EXPECT_TRUE(made.has_value());
    runtime = std::move(*made);
  }
  ~SessionHarness() { runtime->shutdown(std::chrono::seconds(1)); }

  std::optional<Result> run(std::string input, std::size_t chunk = 65536) {
    source = std::make_shared<MemorySource>(std::move(input), chunk);
    return run_source();
  }

  // Runs over `source` as it is set: another thread can watch it from the start.
  std::optional<Result> run_source() {
    // Blocks until the session coroutine finishes; the tool table is rebuilt from the two fake
    // bodies on every run.
    return runtime->run_until_complete(run_mcp_session(
        runtime->pool(), ToolTable({get_state_tool(fake_get_state), execute_script_tool(fake_execute_script)}), limits,
        SessionStreams{source, sink}));
  }

  // Every write, each of which must be exactly one line.
  std::vector<std::string> answers() {
    // Each write must end in its only newline, which is then stripped so answers compare as bare
    // JSON.
    std::vector<std::string> written = sink->writes();
    for (std::string& line : written) {
      EXPECT_TRUE(line.ends_with("\n")) << line;
      EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
      line.pop_back();
    }
    return written;
  }

  // A missing result and a success both give "<no error>", so a test compares against one string
  // either way.
  std::string error_text(const std::optional<Result>& result) {
    if (!result || *result) return "<no error>";
    return result->error().text();
  }

  HubLimits limits;
  std::unique_ptr<Runtime> runtime;
  std::shared_ptr<MemorySource> source;
  std::shared_ptr<MemorySink> sink = std::make_shared<MemorySink>();
};
