/*
 * Tests how the owner uid of a TCP connection is found in the kernel's socket tables.
 * tcp_table_line_owner parses one table line and returns its uid only when the line's local and
 * remote endpoints equal the given pair, in that order. find_tcp_socket_owner scans a whole table
 * file this way and refuses a final symlink or anything that is not a regular file. IPv4 endpoints
 * also match IPv6 lines that hold them in IPv4-mapped form. The last two tests query the live
 * kernel tables for real loopback connections.
 */
#include "protocol/tcp_socket_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "base/unique_fd.h"
#include "support/loopback_listener.h"
#include "support/temp_dir.h"

namespace {

// Sample lines in the kernel table format: the header, a listening entry owned by uid 0, and an
// accepted connection owned by uid 1000 whose endpoints are BRIDGE and CLIENT below.
constexpr std::string_view HEADER =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode";
constexpr std::string_view LISTENING =
    "   0: 0100007F:2455 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 4242 1 0 100 0 0 10 0";
constexpr std::string_view ACCEPTED =
    "   1: 0100007F:2455 0100007F:A1B2 01 00000000:00000000 00:00000000 00000000  1000        0 4243 1 0 20 4 30 10 -1";

// The same connection accepted by a dual-stack listener, in the IPv6 table.
constexpr std::string_view ACCEPTED_MAPPED =
    "   1: 0000000000000000FFFF00000100007F:2455 0000000000000000FFFF00000100007F:A1B2 01 00000000:00000000 "
    "00:00000000 00000000  1000        0 4243 1 0 20 4 30 10 -1";

// Ports are in host order, so 0x2455 compares directly with the hexadecimal port field, while the
// address stays in network order as socket calls return it.
const TcpEndpoint BRIDGE{htonl(INADDR_LOOPBACK), 0x2455};
const TcpEndpoint CLIENT{htonl(INADDR_LOOPBACK), 0xA1B2};

TEST(TcpSocketOwner, LineMatchesOnlyItsOwnEndpoints) {
  EXPECT_EQ(tcp_table_line_owner(ACCEPTED, BRIDGE, CLIENT), 1000u);
  // The match is ordered: the line's local endpoint must be the first argument and its remote
  // endpoint the second, so swapping them fails.
  EXPECT_EQ(tcp_table_line_owner(ACCEPTED, CLIENT, BRIDGE), std::nullopt);
  EXPECT_EQ(tcp_table_line_owner(LISTENING, BRIDGE, CLIENT), std::nullopt);
  // The listening line has an all-zero remote endpoint, so it matches only that, giving its uid 0.
  EXPECT_EQ(tcp_table_line_owner(LISTENING, BRIDGE, TcpEndpoint{0, 0}), 0u);
  EXPECT_EQ(tcp_table_line_owner(HEADER, BRIDGE, CLIENT), std::nullopt);
  // A line cut before the uid, a negative or non-numeric uid, address and port fields of the wrong
  // width, and an empty line all give nullopt rather than a wrong uid.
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

TEST(TcpSocketOwner, IPv6LinesMatchOnlyTheMappedFormOfTheEndpoints) {
  EXPECT_EQ(tcp_table_line_owner(ACCEPTED_MAPPED, BRIDGE, CLIENT), 1000u);
  EXPECT_EQ(tcp_table_line_owner(ACCEPTED_MAPPED, CLIENT, BRIDGE), std::nullopt);
  // The last two lines differ from the mapped form only in the prefix, one with a nonzero word and
  // one a digit short, so the whole 32-digit field must match exactly.
  for (const std::string_view other : {
           // ::1 and a plain IPv6 address that ends in the same word
           "   1: 00000000000000000000000001000000:2455 00000000000000000000000001000000:A1B2 01 0:0 0:0 0  1000",
           "   1: 0000000000000000000000000100007F:2455 0000000000000000000000000100007F:A1B2 01 0:0 0:0 0  1000",
           "   1: 0000000100000000FFFF00000100007F:2455 0000000000000000FFFF00000100007F:A1B2 01 0:0 0:0 0  1000",
           "   1: 000000000000000FFFF00000100007F:2455 0000000000000000FFFF00000100007F:A1B2 01 0:0 0:0 0  1000",
       }) {
    EXPECT_EQ(tcp_table_line_owner(other, BRIDGE, CLIENT), std::nullopt) << other;
  }
}

TEST(TcpSocketOwner, FindsTheEntryAnywhereInALargeTable) {
  std::string table = std::string(HEADER) + "\n";
  // The matching line comes after 5000 others, so the scan has to reach the end of the file.
  for (int i = 0; i < 5000; ++i) table += std::string(LISTENING) + "\n";
  const TempDir dir;
  const std::string path = dir.write("tcp", table + std::string(ACCEPTED));  // last line without a line feed
  EXPECT_EQ(find_tcp_socket_owner(path, BRIDGE, CLIENT).value(), std::optional<uid_t>(1000));
  // Port 1 appears nowhere, so the file reads fine and the result is an empty value rather than an
  // error.
  EXPECT_EQ(find_tcp_socket_owner(path, BRIDGE, TcpEndpoint{htonl(INADDR_LOOPBACK), 1}).value(), std::nullopt);
}

TEST(TcpSocketOwner, TableMustBeARegularFileReachedWithoutAFinalLink) {
  const TempDir dir;
  const std::string path = dir.write("tcp", std::string(ACCEPTED) + "\n");
  const std::string link = path + ".link";
  std::filesystem::create_symlink(path, link);
  // Each refusal has its own error: a symlink as the last path component is SymlinkRefused, a
  // directory is NotRegularFile, and a missing path is NotFound.
  EXPECT_TRUE(find_tcp_socket_owner(link, BRIDGE, CLIENT).error().is<HubError::SymlinkRefused>());
  EXPECT_TRUE(find_tcp_socket_owner(dir.path(), BRIDGE, CLIENT).error().is<HubError::NotRegularFile>());
  EXPECT_TRUE(find_tcp_socket_owner(path + ".absent", BRIDGE, CLIENT).error().is<HubError::NotFound>());
}

TEST(TcpSocketOwner, KernelTableShowsTheListenersOwnerForTheAcceptedEnd) {
  const LoopbackListener listener(1);
  const UniqueFd client(listener.connect_client());
  ASSERT_TRUE(client.valid());
  sockaddr_in local{};
  socklen_t length = sizeof local;
  // getsockname gives the client's ephemeral port, which appears as the remote port in the
  // bridge-side entry.
  ASSERT_EQ(::getsockname(client.get(), reinterpret_cast<sockaddr*>(&local), &length), 0);

  // Not yet accepted: the entry is there all the same.
  const TcpEndpoint bridge{listener.address().sin_addr.s_addr, listener.port()};
  const TcpEndpoint ours{local.sin_addr.s_addr, ntohs(local.sin_port)};
  // The query is bridge first because the bridge-side entry is the one sought; its owner is this
  // process's effective uid, since the listener was opened here.
  EXPECT_EQ(find_tcp_socket_owner(std::string(TCP_SOCKET_TABLE), bridge, ours).value(),
            std::optional<uid_t>(::geteuid()));
}

TEST(TcpSocketOwner, KernelIPv6TableShowsTheOwnerForAConnectionToADualStackListener) {
  const DualStackListener listener;
  // Without a dual-stack listener the test is skipped rather than failed.
  if (!listener.valid()) GTEST_SKIP() << "IPv6 is not available on this host";
  sockaddr_in bridge_address{};
  bridge_address.sin_family = AF_INET;
  bridge_address.sin_port = htons(listener.port());
  bridge_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(client.valid());
  // An IPv4 client reaching the dual-stack listener puts the bridge-side entry in the IPv6 table,
  // in mapped form.
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&bridge_address), sizeof bridge_address), 0);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ASSERT_EQ(::getsockname(client.get(), reinterpret_cast<sockaddr*>(&local), &length), 0);

  const TcpEndpoint bridge{bridge_address.sin_addr.s_addr, listener.port()};
  const TcpEndpoint ours{local.sin_addr.s_addr, ntohs(local.sin_port)};
  // The IPv4 table lists only the client's end, whose endpoints are reversed relative to the
  // query, so nothing matches there. The IPv6 table gives this process's uid.
  EXPECT_EQ(find_tcp_socket_owner(std::string(TCP_SOCKET_TABLE), bridge, ours).value(), std::nullopt);
  EXPECT_EQ(find_tcp_socket_owner(std::string(TCP6_SOCKET_TABLE), bridge, ours).value(),
            std::optional<uid_t>(::geteuid()));
}

}  // namespace
