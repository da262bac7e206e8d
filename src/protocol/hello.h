#pragma once
// The hello that opens every bridge connection: the Hub sends its token, the
// bridge answers with what it is.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "protocol/bridge_client_error.h"

// The only protocol version the Hub speaks.
inline constexpr std::uint64_t BRIDGE_PROTOCOL_VERSION = 1;

struct HelloInfo {
  std::string app;
  std::string app_version;
  std::string bridge_version;
  bool operator==(const HelloInfo&) const = default;
};

// The hello request as one object.
nlohmann::json hello_request(std::string_view token);

// Checks a hello answer against the application configured on the port.
std::expected<HelloInfo, BridgeClientError> check_hello_answer(const nlohmann::json& answer,
                                                               std::string_view expected_app);

// The member as text when it is a JSON string.
std::optional<std::string> hello_string_field(const nlohmann::json& object, std::string_view key);
