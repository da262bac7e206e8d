#pragma once
// Who owns a local IPv4 TCP socket, read from the kernel's socket tables
// (/proc/net/tcp, /proc/net/tcp6), which list every socket with its owner's
// user id. The tables show the accepted end of a connection with the owner of
// the listening socket, so this tells who listens on a port we connected to.
// A listener on the IPv6 any address that also takes IPv4 (dual-stack) has
// its accepted ends in the IPv6 table, with the IPv4-mapped addresses.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "config/hub_error.h"

inline constexpr std::string_view TCP_SOCKET_TABLE = "/proc/net/tcp";
inline constexpr std::string_view TCP6_SOCKET_TABLE = "/proc/net/tcp6";

struct TcpEndpoint {
  std::uint32_t address = 0;  // as in sin_addr.s_addr (network byte order)
  std::uint16_t port = 0;     // host byte order
  bool operator==(const TcpEndpoint&) const = default;
};

// The owner named by one line of either table when the line is the socket
// with these endpoints (in the IPv6 table: their IPv4-mapped forms); nothing
// for any other line (the header included).
std::optional<uid_t> tcp_table_line_owner(std::string_view line, TcpEndpoint local, TcpEndpoint remote);

// Scans the table at `table_path` (of either kind) for the socket with these
// endpoints: its owner, or nothing when the table has no such socket.
std::expected<std::optional<uid_t>, HubError> find_tcp_socket_owner(const std::string& table_path, TcpEndpoint local,
                                                                    TcpEndpoint remote);
