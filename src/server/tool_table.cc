/*
 * Builds the entries for get_state and execute_script. Each entry's handler decodes the raw
 * arguments with the tool's decoder and, only when decoding succeeds, awaits the body with the
 * decoded record.
 */
#include "server/tool_table.h"

#include <expected>
#include <memory>

namespace {

// A plain function pointer, because the public decoders in tool_params are free functions.
template <typename Params>
using Decoder = std::expected<Params, std::string> (*)(nlohmann::json);

template <typename Params>
asio::awaitable<ToolCallResult> decode_then_run(Decoder<Params> decode, ToolBody<Params> body,
                                                nlohmann::json arguments) {
  auto params = decode(std::move(arguments));
  if (!params)
    co_return std::unexpected(RpcError{INVALID_PARAMS, "failed to deserialize parameters: " + params.error()});
  // The body is called first and its awaitable is awaited afterwards. decode and body are
  // parameters taken by value, so the coroutine frame owns them while it is suspended.
  auto running = body(std::move(*params));
  co_return co_await std::move(running);
}

template <typename Params>
ToolEntry tool_entry(std::string_view name, std::string_view description, nlohmann::json schema, Decoder<Params> decode,
                     ToolBody<Params> body) {
  // The handler hands its copies to the coroutine, which outlives any call of
  // the lambda itself.
  return {std::string(name), std::string(description), std::make_shared<const nlohmann::json>(std::move(schema)),
          [decode, body = std::move(body)](nlohmann::json arguments) {
            return decode_then_run(decode, body, std::move(arguments));
          }};
}

}  // namespace

ToolEntry get_state_tool(GetStateBody body) {
  return tool_entry("get_state", GET_STATE_DESCRIPTION, get_state_params_schema(), &decode_get_state_params,
                    std::move(body));
}

ToolEntry execute_script_tool(ExecuteScriptBody body) {
  return tool_entry("execute_script", EXECUTE_SCRIPT_DESCRIPTION, execute_script_params_schema(),
                    &decode_execute_script_params, std::move(body));
}
