#include "server/hub_server.h"

#include "server/tool_bodies.h"

HubServer new_server_handle(HubState state, BlockingPool& pool) {
  auto shared = std::make_shared<const HubState>(std::move(state));
  ToolTable tools = build_tool_table(
      [&pool, shared](GetStateParams params) { return get_state_body(pool, shared, std::move(params)); },
      [&pool, shared](ExecuteScriptParams params) { return execute_script_body(pool, shared, std::move(params)); });
  return HubServer{std::move(shared), std::move(tools)};
}
