// Feeds an arbitrary byte stream, as a bridge would send it, to the line
// reader, the hello check and the request exchange.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/bridge_connection.h"
#include "protocol/exchange.h"
#include "protocol/hello.h"
#include "protocol/json_line.h"

namespace {

// Stays below the socket buffer, so the whole stream can be written at once.
constexpr std::size_t INPUT_LIMIT = 100000;
constexpr int MAX_REQUESTS = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > INPUT_LIMIT) return 0;
  // The first byte sets the line limit, the second which requests get no time to wait.
  const std::uint64_t limit = 1024 + data[0];
  const std::uint8_t no_wait = data[1];
  const std::string_view stream_bytes(reinterpret_cast<const char*>(data) + 2, size - 2);

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  UniqueFd peer(fds[1]);
  const int buffer_size = 4 * INPUT_LIMIT;
  ::setsockopt(peer.get(), SOL_SOCKET, SO_SNDBUF, &buffer_size, sizeof buffer_size);
  ::setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &buffer_size, sizeof buffer_size);
  ::fcntl(peer.get(), F_SETFL, O_NONBLOCK);
  std::size_t written = 0;
  while (written < stream_bytes.size()) {
    const ssize_t n = ::send(peer.get(), stream_bytes.data() + written, stream_bytes.size() - written, MSG_NOSIGNAL);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::shutdown(peer.get(), SHUT_WR);

  LineStream stream{UniqueFd(fds[0]), limit};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  const auto hello_line = read_line(stream, deadline);
  if (!hello_line) return 0;
  HelloInfo hello;
  if (const auto answer = parse_json_line(*hello_line)) {
    if (auto checked = check_hello_answer(*answer, "gimp")) hello = std::move(*checked);
  }

  const int shutdown_fd = ::fcntl(stream.socket.get(), F_DUPFD_CLOEXEC, 3);
  BridgeConnection connection(std::move(hello), std::move(stream), UniqueFd(shutdown_fd));
  for (int i = 0; i < MAX_REQUESTS; ++i) {
    const auto timeout = (no_wait >> (i % 8)) & 1 ? std::chrono::seconds(0) : std::chrono::seconds(1);
    const auto answer = exchange(connection, {{"type", "ping"}}, timeout);
    if (answer) {
      // Received values are copied and serialised further on.
      const nlohmann::json copy = *answer;
      (void)encode_json_line(copy);
      continue;
    }
    if (!answer.error().is<BridgeClientError::Busy>() && !answer.error().is<BridgeClientError::Timeout>()) break;
  }
  return 0;
}
