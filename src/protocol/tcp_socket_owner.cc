#include "protocol/tcp_socket_owner.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <vector>

#include "base/retry_io.h"
#include "config/private_files.h"

namespace {

// About 400000 sockets; a larger table is refused rather than read on.
constexpr std::uint64_t TCP_TABLE_LIMIT = 64 * 1024 * 1024;
constexpr std::size_t READ_CHUNK = 65536;
// Field positions: "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ..."
constexpr std::size_t LOCAL_FIELD = 1;
constexpr std::size_t REMOTE_FIELD = 2;
constexpr std::size_t UID_FIELD = 7;

template <typename Number>
bool parse_number(std::string_view text, int base, Number& out) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return error == std::errc() && end == text.data() + text.size();
}

// "0100007F:0CEA": the address as the kernel holds it, then the port, in
// hexadecimal. The IPv6 table writes the four 32-bit words of an address the
// same way, one after another; only the IPv4-mapped form ::ffff:a.b.c.d is
// taken, as the IPv4 address it carries.
std::optional<TcpEndpoint> parse_endpoint(std::string_view text) {
  constexpr std::size_t WORD = 8;
  const std::size_t colon = text.find(':');
  if (colon != WORD && colon != 4 * WORD) return std::nullopt;
  if (text.size() != colon + 5) return std::nullopt;
  TcpEndpoint endpoint;
  if (!parse_number(text.substr(colon - WORD, WORD), 16, endpoint.address) ||
      !parse_number(text.substr(colon + 1), 16, endpoint.port)) {
    return std::nullopt;
  }
  if (colon == 4 * WORD) {
    std::uint32_t third = 0;
    if (text.substr(0, 2 * WORD) != "0000000000000000" || !parse_number(text.substr(2 * WORD, WORD), 16, third) ||
        third != htonl(0xffff)) {
      return std::nullopt;
    }
  }
  return endpoint;
}

// The leading white-space separated fields of a line, up to the owner; `found` tells how many.
std::array<std::string_view, UID_FIELD + 1> leading_fields(std::string_view line, std::size_t& found) {
  std::array<std::string_view, UID_FIELD + 1> fields;
  found = 0;
  std::size_t at = 0;
  while (found < fields.size()) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string_view::npos) break;
    const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
    fields[found++] = line.substr(at, end - at);
    at = end;
  }
  return fields;
}

}  // namespace

std::optional<uid_t> tcp_table_line_owner(std::string_view line, TcpEndpoint local, TcpEndpoint remote) {
  std::size_t count = 0;
  const auto fields = leading_fields(line, count);
  if (count <= UID_FIELD) return std::nullopt;
  if (parse_endpoint(fields[LOCAL_FIELD]) != local || parse_endpoint(fields[REMOTE_FIELD]) != remote) {
    return std::nullopt;
  }
  uid_t owner = 0;
  if (!parse_number(fields[UID_FIELD], 10, owner)) return std::nullopt;
  return owner;
}

std::expected<std::optional<uid_t>, HubError> find_tcp_socket_owner(const std::string& table_path, TcpEndpoint local,
                                                                    TcpEndpoint remote) {
  auto file = open_nofollow(table_path, OpenMode::Read);
  if (!file) return std::unexpected(file.error());

  // Read in chunks and look at whole lines as they complete: the table of a
  // busy host is far larger than one chunk, and the entry may come early.
  std::vector<char> chunk(READ_CHUNK);
  std::string partial;
  std::uint64_t total = 0;
  for (;;) {
    const auto got = read_some(file->get(), chunk);
    if (!got) return std::unexpected(HubError::Io{"read", got.error(), table_path});
    if (*got == 0) break;
    total += *got;
    if (total > TCP_TABLE_LIMIT) return std::unexpected(HubError::TooLarge{TCP_TABLE_LIMIT, table_path});
    partial.append(chunk.data(), *got);

    std::size_t start = 0;
    for (std::size_t end; (end = partial.find('\n', start)) != std::string::npos; start = end + 1) {
      if (auto owner = tcp_table_line_owner(std::string_view(partial).substr(start, end - start), local, remote)) {
        return owner;
      }
    }
    partial.erase(0, start);
  }
  return tcp_table_line_owner(partial, local, remote);
}
