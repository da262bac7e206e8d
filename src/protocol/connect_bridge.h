#pragma once
// Opening and proving a bridge connection: connect to the loopback port, make
// sure the listening socket belongs to this user, then exchange the hello.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "protocol/bridge_client_error.h"
#include "protocol/bridge_connection.h"
#include "protocol/connection_slot.h"
#include "protocol/tcp_socket_owner.h"

inline constexpr std::chrono::milliseconds BRIDGE_CONNECT_TIMEOUT{2000};
inline constexpr std::chrono::milliseconds BRIDGE_HELLO_TIMEOUT{5000};

// What connect_bridge needs to know about the bridge of one port.
struct BridgeTarget {
  std::uint16_t port = 0;
  std::string_view token;
  std::string_view app_name;  // the application the hello must announce
  std::uint64_t max_line_bytes = 0;
  std::chrono::milliseconds connect_timeout = BRIDGE_CONNECT_TIMEOUT;
  std::chrono::milliseconds hello_timeout = BRIDGE_HELLO_TIMEOUT;
  std::string socket_table = std::string(TCP_SOCKET_TABLE);
  std::string socket_table6 = std::string(TCP6_SOCKET_TABLE);
};

// The slot's healthy connection, or a new proved one that then replaces it.
// The slot's lock is held throughout, so concurrent callers of one port wait
// and then share the connection.
std::expected<std::shared_ptr<BridgeConnection>, BridgeClientError> connect_bridge(ConnectionSlot& slot,
                                                                                   const BridgeTarget& target);
