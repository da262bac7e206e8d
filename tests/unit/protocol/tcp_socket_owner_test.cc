#include "protocol/tcp_socket_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/unique_fd.h"

namespace {

constexpr std::string_view HEADER =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode";
constexpr std::string_view LISTENING =
    "   0: 0100007F:2455 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 4242 1 0 100 0 0 10 0";
constexpr std::string_view ACCEPTED =
    "   1: 0100007F:2455 0100007F:A1B2 01 00000000:00000000 00:00000000 00000000  1000        0 4243 1 0 20 4 30 10 -1";

const TcpEndpoint BRIDGE{htonl(INADDR_LOOPBACK), 0x2455};
const TcpEndpoint CLIENT{htonl(INADDR_LOOPBACK), 0xA1B2};

std::string write_table(std::string_view text) {
  const std::string path = ::testing::TempDir() + "tcp_table_" + std::to_string(::getpid());
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

TEST(TcpSocketOwner, LineMatchesOnlyItsOwnEndpoints) {
  EXPECT_EQ(tcp_table_line_owner(ACCEPTED, BRIDGE, CLIENT), 1000u);
  EXPECT_EQ(tcp_table_line_owner(ACCEPTED, CLIENT, BRIDGE), std::nullopt);
  EXPECT_EQ(tcp_table_line_owner(LISTENING, BRIDGE, CLIENT), std::nullopt);
  EXPECT_EQ(tcp_table_line_owner(LISTENING, BRIDGE, TcpEndpoint{0, 0}), 0u);
  EXPECT_EQ(tcp_table_line_owner(HEADER, BRIDGE, CLIENT), std::nullopt);
  for (const std::string_view broken : {
           "   1: 0100007F:2455 0100007F:A1B2 01 00000000:00000000 00:00000000 00000000",
           "   1: 0100007F:2455 0100007F:A1B2 01 00000000:00000000 00:00000000 00000000  -1000",
           "   1: 0100007F:2455 0100007F:A1B2 01 00000000:00000000 00:00000000 00000000  10x0",
           "   1: 100007F:02455 0100007F:A1B2 01 00000000:00000000 00:00000000 00000000  1000",
           "",
       }) {
    EXPECT_EQ(tcp_table_line_owner(broken, BRIDGE, CLIENT), std::nullopt) << broken;
  }
}

TEST(TcpSocketOwner, FindsTheEntryAnywhereInALargeTable) {
  std::string table = std::string(HEADER) + "\n";
  for (int i = 0; i < 5000; ++i) table += std::string(LISTENING) + "\n";
  const std::string path = write_table(table + std::string(ACCEPTED));  // last line without a line feed
  EXPECT_EQ(find_tcp_socket_owner(path, BRIDGE, CLIENT).value(), std::optional<uid_t>(1000));
  EXPECT_EQ(find_tcp_socket_owner(path, BRIDGE, TcpEndpoint{htonl(INADDR_LOOPBACK), 1}).value(), std::nullopt);
  std::filesystem::remove(path);
}

TEST(TcpSocketOwner, TableMustBeARegularFileReachedWithoutAFinalLink) {
  const std::string path = write_table(std::string(ACCEPTED) + "\n");
  const std::string link = path + ".link";
  std::filesystem::create_symlink(path, link);
  EXPECT_TRUE(find_tcp_socket_owner(link, BRIDGE, CLIENT).error().is<HubError::SymlinkRefused>());
  EXPECT_TRUE(find_tcp_socket_owner(::testing::TempDir(), BRIDGE, CLIENT).error().is<HubError::NotRegularFile>());
  EXPECT_TRUE(find_tcp_socket_owner(path + ".absent", BRIDGE, CLIENT).error().is<HubError::NotFound>());
  std::filesystem::remove(link);
  std::filesystem::remove(path);
}

TEST(TcpSocketOwner, KernelTableShowsTheListenersOwnerForTheAcceptedEnd) {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  sockaddr_in local{};
  ASSERT_EQ(::getsockname(client.get(), reinterpret_cast<sockaddr*>(&local), &length), 0);

  // Not yet accepted: the entry is there all the same.
  const TcpEndpoint bridge{address.sin_addr.s_addr, ntohs(address.sin_port)};
  const TcpEndpoint ours{local.sin_addr.s_addr, ntohs(local.sin_port)};
  EXPECT_EQ(find_tcp_socket_owner(std::string(TCP_SOCKET_TABLE), bridge, ours).value(), std::optional<uid_t>(::geteuid()));
}

}  // namespace
