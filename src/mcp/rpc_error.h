#pragma once
// JSON-RPC 2.0 errors and the lines that carry answers.
#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>

inline constexpr int PARSE_ERROR = -32700;
inline constexpr int INVALID_REQUEST = -32600;
inline constexpr int METHOD_NOT_FOUND = -32601;
inline constexpr int INVALID_PARAMS = -32602;
inline constexpr int INTERNAL_ERROR = -32603;

struct RpcError {
  int code = INTERNAL_ERROR;
  std::string message;
  bool operator==(const RpcError&) const = default;
};

RpcError parse_error();
RpcError invalid_request();
RpcError internal_error();

// A result object (members in the order given) or an error.
using RpcReply = std::expected<nlohmann::ordered_json, RpcError>;

// One answer: the id as JSON text, exactly as the request had it ("null" when
// it could not be told), and the reply.
struct Outgoing {
  std::string id;
  RpcReply reply;
};

// The compact line for an answer, line feed included.
std::string outgoing_line(const Outgoing& message);

// About the length of that line, without making it: the texts it holds and a
// few bytes per value. Cheap for the few values of an answer, however long
// its texts.
std::size_t outgoing_size(const Outgoing& message);

// Compact JSON as every line and message text shows it; text that is not
// valid UTF-8 is shown with U+FFFD in its place.
template <typename Json>
std::string compact_json(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}
