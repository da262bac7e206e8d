#pragma once
// The answers to every method the session does not handle itself
// ("initialize" and "tools/call" need its state).
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "mcp/rpc_error.h"
#include "mcp/tool_table.h"

// `version` is the protocol version the client speaks for this request.
RpcReply answer_method(std::string_view method, std::string_view version, const ToolTable& tools);

nlohmann::ordered_json tools_list_result(const ToolTable& tools, std::string_view version);

// A tool's answer text as the one text item of a call result.
nlohmann::ordered_json tool_call_result(std::string text);
