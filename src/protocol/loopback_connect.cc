#include "protocol/loopback_connect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

BridgeClientError connect_error(int code) { return BridgeClientError::Connect{SystemError{code}, {}}; }

bool set_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// The socket's pending error, 0 when there is none.
int pending_error(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

// Waits for a connect in progress to finish.
std::expected<void, BridgeClientError> wait_connected(int fd, milliseconds timeout) {
  const auto deadline = steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
    // Time is checked against the clock here, so a wakeup from EINTR or an empty poll result never
    // runs past the deadline.
    if (steady_clock::now() >= deadline) {
      return std::unexpected(BridgeClientError::Connect{SystemError{ETIMEDOUT}, "connection timed out"});
    }
    pollfd entry{fd, POLLOUT, 0};
    // With less than 1 ms left, `left` truncates to 0, and poll would return at once; at least 1
    // ms is passed instead.
    const int ready = ::poll(&entry, 1, static_cast<int>(std::max<milliseconds::rep>(left.count(), 1)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(connect_error(errno));
    }
    if (ready == 0) continue;
    // Writability alone does not mean success: a failed connect also wakes poll, and SO_ERROR
    // holds its result.
    const int error = pending_error(fd);
    if (error != 0) return std::unexpected(connect_error(error));
    // Catches a failure that poll reports while SO_ERROR still reads 0.
    if ((entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      return std::unexpected(BridgeClientError::Connect{SystemError{ECONNABORTED}, "the connection failed"});
    }
    return {};
  }
}

}  // namespace

std::expected<UniqueFd, BridgeClientError> connect_loopback(std::uint16_t port, milliseconds timeout) {
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.valid()) return std::unexpected(connect_error(errno));

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int connected = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // errno is saved before any further call can overwrite it.
  const int connect_errno = errno;
  // On loopback the connect may finish at once; only EINPROGRESS leads to the wait below.
  if (connected != 0 && connect_errno != EINPROGRESS) return std::unexpected(connect_error(connect_errno));
  // The connection started above keeps going in blocking mode, and poll works on a blocking
  // socket, so the wait below still applies.
  if (!set_blocking(socket.get())) return std::unexpected(connect_error(errno));
  if (connected != 0) {
    auto waited = wait_connected(socket.get(), timeout);
    if (!waited) return std::unexpected(waited.error());
  }
  return socket;
}
