/*
 * Builds the hello request and checks the bridge's answer to it. The lookups never throw: `member`
 * gives nothing for a value that is not an object or lacks the key, and `hello_string_field` also
 * gives nothing for a non-string value. `check_hello_answer` tests type, ok, protocol and the
 * three text fields in that order, and returns the first failure as a Handshake error.
 */
#include "protocol/hello.h"

namespace {

BridgeClientError handshake(std::string text) { return BridgeClientError::Handshake{std::move(text)}; }

// The pointer refers into `object` and stays valid only as long as `object` is alive and
// unchanged.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

}  // namespace

nlohmann::json hello_request(std::string_view token) {
  return nlohmann::json{{"protocol", BRIDGE_PROTOCOL_VERSION}, {"token", token}, {"type", "hello"}};
}

std::optional<std::string> hello_string_field(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::expected<HelloInfo, BridgeClientError> check_hello_answer(const nlohmann::json& answer,
                                                               std::string_view expected_app) {
  // A missing or non-string type gives nullopt, which never equals "hello", so it fails here as
  // well.
  if (hello_string_field(answer, "type") != "hello") return std::unexpected(handshake("the answer is not a hello"));

  const nlohmann::json* ok = member(answer, "ok");
  // Only the JSON literal true passes; an absent member, false, 1 or "true" all count as a
  // refusal.
  if (ok == nullptr || !ok->is_boolean() || !ok->get<bool>()) {
    return std::unexpected(handshake("the bridge refused the hello"));
  }

  // Only the integer 1 as written by JSON: not 1.0, 1e0, -1 or "1".
  const nlohmann::json* protocol = member(answer, "protocol");
  if (protocol == nullptr || !protocol->is_number_unsigned() ||
      protocol->get<std::uint64_t>() != BRIDGE_PROTOCOL_VERSION) {
    return std::unexpected(handshake("the bridge speaks another protocol version"));
  }

  auto app = hello_string_field(answer, "app");
  auto app_version = hello_string_field(answer, "app_version");
  auto bridge_version = hello_string_field(answer, "bridge_version");
  if (!app || !app_version || !bridge_version) {
    return std::unexpected(handshake("the hello lacks the application or a version"));
  }
  // Byte-exact comparison: "App" does not match an expected "app".
  if (*app != expected_app) {
    return std::unexpected(handshake("the bridge announced another application than the one configured on this port"));
  }
  return HelloInfo{std::move(*app), std::move(*app_version), std::move(*bridge_version)};
}
