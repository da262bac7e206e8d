/*
 * Builds the results for methods answered from fixed data and the tool table. answer_method picks
 * a reply by exact method name, tools_list_result lists every tool entry with its schema, and
 * tool_call_result wraps one tool's answer text. Results built here start with resultType
 * "complete", except ping's empty object. List answers get cache hints only for request-form
 * versions. Any name not matched becomes a METHOD_NOT_FOUND error that carries the name.
 */
#include "mcp/method_table.h"

#include <array>
#include <utility>

#include "mcp/server_identity.h"

namespace {

using nlohmann::ordered_json;

constexpr std::string_view COMPLETE = "complete";

ordered_json complete_result() { return {{"resultType", COMPLETE}}; }

ordered_json empty_list(std::string_view member, std::string_view version) {
  ordered_json result = complete_result();
  result[std::string(member)] = ordered_json::array();
  add_cache_hints(result, version);
  return result;
}

// Lists the server has nothing to put in.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> EMPTY_LISTS{{
    {"prompts/list", "prompts"},
    {"resources/list", "resources"},
    {"resources/templates/list", "resourceTemplates"},
}};

}  // namespace

ordered_json tools_list_result(const ToolTable& tools, std::string_view version) {
  ordered_json list = ordered_json::array();
  for (const ToolEntry& entry : tools.entries()) {
    ordered_json tool;
    tool["name"] = entry.name;
    tool["description"] = entry.description;
    // Converts the shared json schema into an ordered_json value for the answer; the entry's own
    // schema is left untouched.
    tool["inputSchema"] = ordered_json(*entry.input_schema);
    list.push_back(std::move(tool));
  }
  ordered_json result = complete_result();
  result["tools"] = std::move(list);
  add_cache_hints(result, version);
  return result;
}

ordered_json tool_call_result(std::string text) {
  ordered_json item;
  item["type"] = "text";
  item["text"] = std::move(text);
  ordered_json result = complete_result();
  result["content"] = ordered_json::array({std::move(item)});
  result["isError"] = false;
  return result;
}

RpcReply answer_method(std::string_view method, std::string_view version, const ToolTable& tools) {
  if (method == "ping") {
    // A request-form client, whose version compares at or after REQUEST_FORM_VERSION, gets
    // METHOD_NOT_FOUND for ping; older versions get an empty object.
    if (uses_request_form(version)) return std::unexpected(RpcError{METHOD_NOT_FOUND, "ping"});
    return ordered_json::object();
  }
  if (method == "server/discover") return discover_result();
  if (method == "tools/list") return tools_list_result(tools, version);
  if (method == "completion/complete") {
    ordered_json result = complete_result();
    result["completion"] = {{"values", ordered_json::array()}};
    return result;
  }
  // Linear scan of the three fixed names; e.g. "resources/list" answers
  // {"resultType":"complete","resources":[]}, plus ttlMs and cacheScope when the version uses the
  // request form.
  for (const auto& [listed, member] : EMPTY_LISTS) {
    if (method == listed) return empty_list(member, version);
  }
  // Everything else, "resources/read" or "tasks/get" as much as an unknown name.
  return std::unexpected(RpcError{METHOD_NOT_FOUND, std::string(method)});
}
