#include "protocol/connect_bridge.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "protocol/json_line.h"
#include "protocol/line_stream.h"
#include "protocol/loopback_connect.h"

namespace {

constexpr std::string_view FOREIGN_PORT = "the bridge port belongs to another user";

BridgeClientError handshake(std::string text) { return BridgeClientError::Handshake{std::move(text)}; }

std::expected<TcpEndpoint, SystemError> local_endpoint(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return std::unexpected(SystemError::last());
  return TcpEndpoint{address.sin_addr.s_addr, ntohs(address.sin_port)};
}

// The owner of the accepted end of our connection: in the IPv4 table, or in
// the IPv6 table when the bridge listens dual-stack. A host without IPv6 has
// no IPv6 table, and then no such listener either.
std::expected<std::optional<uid_t>, HubError> peer_owner(const BridgeTarget& target, TcpEndpoint peer,
                                                         TcpEndpoint local) {
  auto owner = find_tcp_socket_owner(target.socket_table, peer, local);
  if (!owner || *owner) return owner;
  owner = find_tcp_socket_owner(target.socket_table6, peer, local);
  if (!owner && owner.error().is<HubError::NotFound>()) return std::nullopt;
  return owner;
}

// The token must reach nobody but this user: another local user could have
// bound the port first. The accepted end of our connection is listed with the
// owner of the listening socket; when no entry is found, the port counts as
// another user's.
std::expected<void, BridgeClientError> check_peer_owner(int fd, const BridgeTarget& target) {
  constexpr std::string_view NO_OWNER = "cannot check who owns the bridge port: ";
  const auto local = local_endpoint(fd);
  if (!local) return std::unexpected(handshake(std::string(NO_OWNER) + system_error_text(local.error())));
  const TcpEndpoint peer{htonl(INADDR_LOOPBACK), target.port};
  const auto owner = peer_owner(target, peer, *local);
  if (!owner) return std::unexpected(handshake(std::string(NO_OWNER) + owner.error().text()));
  if (!*owner || **owner != ::geteuid()) return std::unexpected(handshake(std::string(FOREIGN_PORT)));
  return {};
}

constexpr std::string_view HELLO_NOT_OBJECT = "the answer to the hello is not a JSON object";

std::string hello_failure_text(const BridgeClientError& error) {
  if (error.is<BridgeClientError::Timeout>()) return "no answer to the hello";
  if (error.is<BridgeClientError::LineTooLong>()) return "the answer to the hello is too long";
  if (error.is<BridgeClientError::Protocol>()) return std::string(HELLO_NOT_OBJECT);
  return "the bridge closed the connection during the handshake";
}

// Steps after the slot is locked and found without a healthy connection.
std::expected<std::shared_ptr<BridgeConnection>, BridgeClientError> open_connection(const BridgeTarget& target) {
  auto socket = connect_loopback(target.port, target.connect_timeout);
  if (!socket) return std::unexpected(socket.error());

  const int one = 1;
  ::setsockopt(socket->get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  UniqueFd shutdown_fd(::fcntl(socket->get(), F_DUPFD_CLOEXEC, 3));
  if (!shutdown_fd.valid()) return std::unexpected(BridgeClientError::Connect{SystemError::last(), {}});

  if (auto owned = check_peer_owner(socket->get(), target); !owned) return std::unexpected(owned.error());

  const auto hello = encode_json_line(hello_request(target.token));
  if (!hello) return std::unexpected(BridgeClientError::Protocol{"cannot encode the hello"});

  LineStream stream(std::move(*socket), target.max_line_bytes);
  const Deadline deadline = std::chrono::steady_clock::now() + target.hello_timeout;
  auto written = write_line(stream, *hello, deadline);
  if (!written) return std::unexpected(handshake(hello_failure_text(written.error())));
  auto line = read_line(stream, deadline);
  if (!line) return std::unexpected(handshake(hello_failure_text(line.error())));

  const auto answer = parse_json_line(*line);
  if (!answer) return std::unexpected(handshake(std::string(HELLO_NOT_OBJECT)));
  auto info = check_hello_answer(*answer, target.app_name);
  if (!info) return std::unexpected(info.error());

  return std::make_shared<BridgeConnection>(std::move(*info), std::move(stream), std::move(shutdown_fd));
}

}  // namespace

std::expected<std::shared_ptr<BridgeConnection>, BridgeClientError> connect_bridge(ConnectionSlot& slot,
                                                                                   const BridgeTarget& target) {
  auto guard = slot.lock.lock();
  if (guard.poisoned()) return std::unexpected(BridgeClientError::Closed{false});
  if (slot.connection && !slot.connection->broken.load()) return slot.connection;

  auto opened = open_connection(target);
  if (!opened) return std::unexpected(opened.error());
  slot.connection = *opened;
  return std::move(*opened);
}
