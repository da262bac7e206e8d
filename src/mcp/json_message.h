#pragma once
// One received line turned into a JSON-RPC message, or into the error that
// answers it. Nesting is bounded while parsing, so no later copy, comparison
// or dump of a received value recurses deeply, and so is the number of
// values, so a line cannot take many times its own size in memory (a value
// takes tens of bytes, "{}," only three).
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "mcp/rpc_error.h"

inline constexpr std::size_t MAX_JSON_DEPTH = 128;
// Far beyond any message of the protocol; strings of any length count once.
inline constexpr std::size_t MAX_JSON_VALUES = 100000;

enum class MessageKind { Request, Notification, Response };

struct IncomingMessage {
  MessageKind kind = MessageKind::Request;
  // The id as JSON text, exactly as received for numbers (a large integer
  // keeps all its digits); empty for a notification.
  std::string id;
  std::string method;
  nlohmann::json body;  // the whole message, an object

  // The "params" member, or nullptr when there is none.
  nlohmann::json* params();
};

struct MalformedLine {
  RpcError error;
  std::string id;  // "null" unless the line had a usable id
};

using ParsedLine = std::variant<IncomingMessage, MalformedLine>;

ParsedLine parse_message_line(std::string_view line);
