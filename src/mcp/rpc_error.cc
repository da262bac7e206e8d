/*
 * Builds the wire form of answers. outgoing_line writes the envelope by hand around the id text
 * and dumps only the result or error object. outgoing_size estimates that line's length by walking
 * the reply without serializing it.
 */
#include "mcp/rpc_error.h"

#include <vector>

namespace {

// Punctuation, literals and numbers of one value, roughly.
constexpr std::size_t VALUE_OVERHEAD_BYTES = 24;

}  // namespace

RpcError parse_error() { return {PARSE_ERROR, "Parse error"}; }
RpcError invalid_request() { return {INVALID_REQUEST, "Invalid request"}; }
RpcError internal_error() { return {INTERNAL_ERROR, "Internal error"}; }

std::string outgoing_line(const Outgoing& message) {
  std::string line = R"({"jsonrpc":"2.0","id":)";
  // The id is already JSON text and goes in unquoted.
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

std::size_t outgoing_size(const Outgoing& message) {
  std::size_t size = message.id.size() + VALUE_OVERHEAD_BYTES;
  // An error reply counts only its message text; the code falls within the fixed overhead.
  if (!message.reply) return size + message.reply.error().message.size();
  // Explicit stack instead of recursion, so deep nesting never grows the call stack; e.g.
  // {"a":"xyz"} adds 24 for the object, 1 for the key, 24 for the string and 3 for its text, 52
  // beyond the id part.
  std::vector<const nlohmann::ordered_json*> pending{&*message.reply};
  while (!pending.empty()) {
    const nlohmann::ordered_json& value = *pending.back();
    pending.pop_back();
    size += VALUE_OVERHEAD_BYTES;
    if (value.is_string()) size += value.get_ref<const std::string&>().size();
    if (value.is_object()) {
      for (auto member = value.begin(); member != value.end(); ++member) {
        size += member.key().size();
        pending.push_back(&*member);
      }
    } else if (value.is_array()) {
      for (const auto& element : value) pending.push_back(&element);
    }
  }
  return size;
}
