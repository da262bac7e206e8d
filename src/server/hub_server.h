#pragma once
// What the MCP layer serves: the shared state and the tool table whose bodies
// run their workers on the given pool.
#include "runtime/blocking_pool.h"
#include "server/hub_state.h"
#include "server/tool_table.h"

struct HubServer {
  SharedHubState state;
  ToolTable tools;
};

// The pool must outlive every call made through the table.
HubServer new_server_handle(HubState state, BlockingPool& pool);
