/*
 * Freezes the state into one shared const handle and builds the tool table. Each body captures the
 * pool by reference and the handle by value.
 */
#include "server/hub_server.h"

#include "server/tool_bodies.h"

HubServer new_server_handle(HubState state, BlockingPool& pool) {
  auto shared = std::make_shared<const HubState>(std::move(state));
  // The server's tools, one entry each.
  ToolTable tools({
      get_state_tool(
          [&pool, shared](GetStateParams params) { return get_state_body(pool, shared, std::move(params)); }),
      execute_script_tool(
          [&pool, shared](ExecuteScriptParams params) { return execute_script_body(pool, shared, std::move(params)); }),
  });
  return HubServer{std::move(shared), std::move(tools)};
}
