#include "mcp/rpc_error.h"

RpcError parse_error() { return {PARSE_ERROR, "Parse error"}; }
RpcError invalid_request() { return {INVALID_REQUEST, "Invalid request"}; }
RpcError internal_error() { return {INTERNAL_ERROR, "Internal error"}; }

std::string outgoing_line(const Outgoing& message) {
  std::string line = R"({"jsonrpc":"2.0","id":)";
  line += message.id;
  if (message.reply) {
    line += R"(,"result":)";
    line += compact_json(*message.reply);
  } else {
    nlohmann::ordered_json error;
    error["code"] = message.reply.error().code;
    error["message"] = message.reply.error().message;
    line += R"(,"error":)";
    line += compact_json(error);
  }
  line += "}\n";
  return line;
}
