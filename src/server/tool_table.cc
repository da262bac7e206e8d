#include "server/tool_table.h"

namespace {

RpcError decoding_error(const std::string& text) {
  return {INVALID_PARAMS, "failed to deserialize parameters: " + text};
}

}  // namespace

asio::awaitable<ToolCallResult> call_get_state(GetStateBody body, nlohmann::json arguments) {
  auto params = decode_get_state_params(std::move(arguments));
  if (!params) co_return std::unexpected(decoding_error(params.error()));
  auto running = body(std::move(*params));
  co_return co_await std::move(running);
}

asio::awaitable<ToolCallResult> call_execute_script(ExecuteScriptBody body, nlohmann::json arguments) {
  auto params = decode_execute_script_params(std::move(arguments));
  if (!params) co_return std::unexpected(decoding_error(params.error()));
  auto running = body(std::move(*params));
  co_return co_await std::move(running);
}

ToolTable build_tool_table(GetStateBody get_state, ExecuteScriptBody execute_script) {
  std::vector<ToolEntry> entries;
  entries.push_back(
      {"get_state", std::string(GET_STATE_DESCRIPTION),
       std::make_shared<const nlohmann::json>(get_state_params_schema()),
       [body = std::move(get_state)](nlohmann::json arguments) { return call_get_state(body, std::move(arguments)); }});
  entries.push_back({"execute_script", std::string(EXECUTE_SCRIPT_DESCRIPTION),
                     std::make_shared<const nlohmann::json>(execute_script_params_schema()),
                     [body = std::move(execute_script)](nlohmann::json arguments) {
                       return call_execute_script(body, std::move(arguments));
                     }});
  return ToolTable(std::move(entries));
}
