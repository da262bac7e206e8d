/*
 * Tests for connect_bridge, which opens a TCP connection to a bridge port, sends a hello carrying
 * the token and checks the answer. It stores the resulting BridgeConnection in a ConnectionSlot,
 * so the next caller can reuse it. A FakeBridge takes a list of scripts, one for each connection
 * the test expects, and records every line it receives. The tests cover reuse of a healthy
 * connection, each way a hello answer can fail, the connect and hello timeouts, and concurrent
 * callers held apart by the slot's lock. They also cover replacing a broken connection, a poisoned
 * lock, and the socket-table ownership check that keeps the token away from a listener run by
 * another user.
 */
#include "protocol/connect_bridge.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <thread>

#include "base/unique_fd.h"
#include "protocol/exchange.h"
#include "support/fake_bridge.h"
#include "support/loopback_listener.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Used as max_line_bytes; the hello cases below build answers of exactly LIMIT bytes and of one
// byte more.
constexpr std::uint64_t LIMIT = 1024;

BridgeTarget target_for(std::uint16_t port, std::string_view app = "gimp") {
  return BridgeTarget{.port = port, .token = TEST_TOKEN, .app_name = app, .max_line_bytes = LIMIT};
}

// Connects through a fresh slot and turns the outcome into "connected" or the error text. On
// failure it also checks that nothing was left in the slot.
std::string handshake_text(const FakeBridge& bridge, std::chrono::milliseconds hello_timeout = 5000ms) {
  ConnectionSlot slot;
  BridgeTarget target = target_for(bridge.port());
  target.hello_timeout = hello_timeout;
  const auto connection = connect_bridge(slot, target);
  if (connection) return "connected";
  EXPECT_FALSE(slot.connection);
  return connection.error().text();
}

// The answer is sent only after the hello has been read. The peer then keeps the socket open for
// up to 5 s, so connect_bridge judges the answer and not a close.
PeerScript answer_with(std::string line) {
  return [line = std::move(line)](FakePeer& peer) {
    if (peer.read_line()) peer.send(line);
    peer.client_closed(5s);
  };
}

TEST(ConnectBridge, SendsTheHelloAndKeepsTheConnectionInTheSlot) {
  FakeBridge bridge({healthy_bridge()});
  ConnectionSlot slot;
  const auto connection = connect_bridge(slot, target_for(bridge.port()));
  ASSERT_TRUE(connection) << connection.error().text();
  // HelloInfo is filled from the app, app_version and bridge_version fields of the healthy
  // bridge's answer.
  EXPECT_EQ((*connection)->hello, (HelloInfo{"gimp", "2.10.38", "0.3"}));
  EXPECT_EQ(slot.connection, *connection);
  // The hello is the only line sent, with its keys in sorted order.
  EXPECT_EQ(bridge.received(),
            std::vector<std::string>{R"({"protocol":1,"token":")" + std::string(TEST_TOKEN) + R"(","type":"hello"})"});
  // A descriptor of 3 or more is a real one, above stdin, stdout and stderr.
  EXPECT_GE((*connection)->shutdown_fd.get(), 3);

  // A healthy connection is reused without a new hello.
  EXPECT_EQ(connect_bridge(slot, target_for(bridge.port())), *connection);
  // The second call sent no new hello and opened no second connection.
  EXPECT_EQ(bridge.connections(), 1);
}

TEST(ConnectBridge, HelloAnswers) {
  struct Case {
    std::string answer;
    bool close_after;
    std::string text;
  };
  // head is an accepted hello answer with an extra string field x left open, so that padding x
  // with 'p' gives a line of any chosen size.
  const std::string head =
      R"({"app":"gimp","app_version":"1","bridge_version":"2","ok":true,"protocol":1,"type":"hello","x":")";
  // head, then LIMIT - head.size() - 2 padding bytes, then the two closing bytes make exactly
  // LIMIT bytes without the line feed.
  const std::string fits = head + std::string(LIMIT - head.size() - 2, 'p') + "\"}";
  ASSERT_EQ(fits.size(), LIMIT);
  // The second case has one more padding byte, so LIMIT + 1 bytes, which is refused as too long.
  // The two close_after cases end mid-line or before any byte.
  for (const auto& c : std::initializer_list<Case>{
           {fits + "\n", false, "connected"},
           {head + std::string(LIMIT - head.size() - 1, 'p') + "\"}\n", false,
            "bridge handshake failed: the answer to the hello is too long"},
           {R"({"type":"hello","ok":false})"
            "\n",
            false, "bridge handshake failed: the bridge refused the hello"},
           {R"({"type":"hello","ok":true,"protocol":1,"app":"krita","app_version":"1","bridge_version":"2"})"
            "\n",
            false,
            "bridge handshake failed: the bridge announced another application than the one configured on this port"},
           {"not json\n", false, "bridge handshake failed: the answer to the hello is not a JSON object"},
           {"[1,2]\n", false, "bridge handshake failed: the answer to the hello is not a JSON object"},
           {std::string(LIMIT, '[') + "\n", false,
            "bridge handshake failed: the answer to the hello is not a JSON object"},
           {R"({"type":"hello")", true,
            "bridge handshake failed: the bridge closed the connection during the handshake"},
           {"", true, "bridge handshake failed: the bridge closed the connection during the handshake"},
       }) {
    FakeBridge bridge({[&](FakePeer& peer) {
      if (peer.read_line()) peer.send(c.answer);
      // Closing at once makes the partial line end the stream. Otherwise the peer keeps the socket
      // open until the client gives up.
      if (c.close_after) {
        peer.close();
      } else {
        peer.client_closed(5s);
      }
    }});
    EXPECT_EQ(handshake_text(bridge), c.text) << c.answer;
  }
}

TEST(ConnectBridge, NoAnswerToTheHello) {
  FakeBridge bridge({[](FakePeer& peer) {
    peer.read_line();
    peer.client_closed(5s);
  }});
  const auto start = std::chrono::steady_clock::now();
  // With a hello_timeout of 200 ms, the 2 s bound shows that the wait ends at the timeout and not
  // after the peer's 5 s.
  EXPECT_EQ(handshake_text(bridge, 200ms), "bridge handshake failed: no answer to the hello");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(ConnectBridge, NothingListening) {
  // Take a free port and release it again.
  std::uint16_t port;
  {
    // A bridge with no scripts is destroyed at the end of the block, so nothing is listening on
    // its port when connect_bridge tries it.
    FakeBridge bridge({});
    port = bridge.port();
  }
  ConnectionSlot slot;
  const auto connection = connect_bridge(slot, target_for(port));
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().text(), "cannot connect to the bridge: Connection refused (os error 111)");
}

TEST(ConnectBridge, PortThatAcceptsNothingTimesOut) {
  // A listener whose accept queue is full drops further connection attempts.
  const LoopbackListener listener(0);
  const UniqueFd filler(listener.connect_client());
  ASSERT_TRUE(filler.valid());
  ConnectionSlot slot;
  BridgeTarget target = target_for(listener.port());
  // connect_timeout bounds the attempt that the full queue leaves pending.
  target.connect_timeout = 300ms;
  const auto connection = connect_bridge(slot, target);
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().text(), "cannot connect to the bridge: connection timed out");
}

TEST(ConnectBridge, ConcurrentCallersShareOneConnection) {
  // The bridge holds its answer to the hello until the test lets it go, so
  // the first caller is known to be inside the handshake meanwhile.
  std::promise<void> hello_received;
  std::promise<void> answer;
  auto answer_now = answer.get_future().share();
  FakeBridge bridge({[&hello_received, answer_now](FakePeer& peer) {
    const auto hello = peer.read_line();
    hello_received.set_value();
    // hello_received is set even when the read fails, so the test thread never waits the full 10 s
    // for it.
    if (!hello) return;
    answer_now.wait();
    peer.send_json({{"type", "hello"},
                    {"ok", true},
                    {"protocol", 1},
                    {"app", "gimp"},
                    {"app_version", "2.10.38"},
                    {"bridge_version", "0.3"}});
    serve_requests(peer);
  }});
  ConnectionSlot slot;
  std::shared_ptr<BridgeConnection> first, second;
  std::thread first_caller([&] { first = connect_bridge(slot, target_for(bridge.port())).value_or(nullptr); });
  const bool in_handshake = hello_received.get_future().wait_for(10s) == std::future_status::ready;
  // The slot stays locked through the handshake: any other caller waits for
  // its outcome instead of opening a connection of its own.
  const bool slot_locked = in_handshake && !slot.lock.try_lock();
  // The second caller starts before the answer is released, so it blocks on the slot lock and then
  // finds the first caller's connection.
  std::thread second_caller([&] { second = connect_bridge(slot, target_for(bridge.port())).value_or(nullptr); });
  answer.set_value();
  first_caller.join();
  second_caller.join();
  // The assertions come after both joins, so an early return never leaves a joinable thread
  // behind.
  ASSERT_TRUE(in_handshake);
  EXPECT_TRUE(slot_locked);
  ASSERT_NE(first, nullptr);
  // Both callers hold the same pointer, and the bridge accepted only one connection.
  EXPECT_EQ(first, second);
  EXPECT_EQ(bridge.connections(), 1);
}

TEST(ConnectBridge, BrokenConnectionIsReplacedAndIdsStartAgain) {
  FakeBridge bridge({healthy_bridge(), healthy_bridge()});
  ConnectionSlot slot;
  const auto first = connect_bridge(slot, target_for(bridge.port())).value();
  ASSERT_TRUE(exchange(*first, json::object(), 2s));
  // After shut_down, the next connect_bridge replaces the connection instead of reusing it.
  first->shut_down();
  const auto second = connect_bridge(slot, target_for(bridge.port())).value();
  EXPECT_NE(first, second);
  EXPECT_EQ(slot.connection, second);
  ASSERT_TRUE(exchange(*second, json::object(), 2s));
  // The lines are a hello and one request for each connection. The second connection's request is
  // r1 again, so numbering belongs to a connection.
  EXPECT_EQ(bridge.received().size(), 4u);
  EXPECT_EQ(bridge.received()[3], R"({"id":"r1"})");
}

TEST(ConnectBridge, FailedAttemptKeepsWhatTheSlotHeld) {
  // The second script answers the hello with "{}", which fails the handshake of the replacement.
  FakeBridge bridge({healthy_bridge(), answer_with("{}\n")});
  ConnectionSlot slot;
  const auto first = connect_bridge(slot, target_for(bridge.port())).value();
  // Marking the connection broken forces a replacement, and the failed replacement leaves the old
  // pointer in the slot rather than clearing it.
  first->broken.store(true);
  EXPECT_FALSE(connect_bridge(slot, target_for(bridge.port())));
  EXPECT_EQ(slot.connection, first);
}

TEST(ConnectBridge, PoisonedSlotIsClosed) {
  ConnectionSlot slot;
  try {
    // Throwing while the guard is held leaves the slot's lock poisoned.
    auto guard = slot.lock.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  // The result is the closed-connection text and not a connect failure on port 1, so the poisoned
  // lock is reported before any connection attempt.
  const auto connection = connect_bridge(slot, target_for(1));
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().text(), "the connection to the bridge is closed");
}

TEST(ConnectBridge, PortWithoutAnEntryOfOursInTheSocketTableGetsNoToken) {
  // What the bridge saw before the client closed: true when the client closed
  // without sending a single byte.
  std::promise<bool> closed_without_bytes;
  FakeBridge bridge(
      {[&closed_without_bytes](FakePeer& peer) { closed_without_bytes.set_value(peer.client_closed(10s)); }});
  const TempDir dir;
  ConnectionSlot slot;
  BridgeTarget target = target_for(bridge.port());
  // Tables with only a header row list no sockets, so connect_bridge cannot find its own
  // connection in them and refuses before writing the token.
  target.socket_table = dir.write("tcp", "  sl  local_address rem_address   st\n");
  target.socket_table6 = dir.write("tcp6", "  sl  local_address remote_address   st\n");
  const auto connection = connect_bridge(slot, target);
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().text(), "bridge handshake failed: the bridge port belongs to another user");
  auto seen = closed_without_bytes.get_future();
  ASSERT_EQ(seen.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(seen.get());
  // No line reached the bridge, which confirms that the hello and its token were never sent.
  EXPECT_TRUE(bridge.received().empty());
}

// Python's socket.create_server(..., family=AF_INET6, dualstack_ipv6=True):
// the accepted end of our IPv4 connection is listed among the IPv6 sockets.
TEST(ConnectBridge, AcceptsABridgeOfOursListeningDualStack) {
  struct Case {
    bool tables_list_it;
    std::string text;
  };
  const TempDir dir;
  for (const auto& c : std::initializer_list<Case>{
           {true, "connected"},
           {false, "bridge handshake failed: the bridge port belongs to another user"},
       }) {
    const DualStackListener listener;
    // Skipping from inside the loop skips the whole test, including any case still to run.
    if (!listener.valid()) GTEST_SKIP() << "IPv6 is not available on this host";
    std::thread bridge([&listener] {
      // The thread accepts one connection and runs the healthy script on it, so it ends once the
      // client's side of that connection closes.
      const UniqueFd fd(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!fd.valid()) return;
      // The recorder callback does nothing because this test does not check the received lines.
      FakePeer peer(fd.get(), [](const std::string&) {});
      healthy_bridge()(peer);
    });
    ConnectionSlot slot;
    BridgeTarget target = target_for(listener.port());
    // Left unset, the tables keep BridgeTarget's defaults, where this case expects the connection
    // to be found. Header-only files make the same bridge count as another user's.
    if (!c.tables_list_it) {
      target.socket_table = dir.write("tcp", "  sl  local_address rem_address   st\n");
      target.socket_table6 = dir.write("tcp6", "  sl  local_address remote_address   st\n");
    }
    const auto connection = connect_bridge(slot, target);
    EXPECT_EQ(connection ? "connected" : connection.error().text(), c.text);
    if (connection) {
      // A ping confirms that the accepted connection works, and shut_down then lets the bridge
      // thread finish before the join.
      const auto answer = exchange(**connection, json{{"type", "ping"}}, 5s);
      EXPECT_TRUE(answer && answer->value("ok", false));
      (*connection)->shut_down();
    }
    bridge.join();
  }
}

// A listener of another user on the port: the token must never reach it.
TEST(ConnectBridge, PortOfAnotherUserGetsNoToken) {
  // Only root can start the listener under another uid through setpriv.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a listener as another user";
  // The listener prints its port, accepts one connection, and then reports the byte count and hex
  // of everything it received until the client closed.
  const char* listener_code =
      "import socket,sys\n"
      "s=socket.socket(); s.bind(('127.0.0.1',0)); s.listen(4)\n"
      "print(s.getsockname()[1], flush=True)\n"
      "s.settimeout(10); c,_=s.accept(); c.settimeout(5); data=b''\n"
      "try:\n"
      "  while True:\n"
      "    b=c.recv(4096)\n"
      "    if not b: break\n"
      "    data+=b\n"
      "except OSError: pass\n"
      "print('received', len(data), data.hex(), flush=True)\n";
  // The Python code travels in the QM_LISTENER variable, so the shell command needs no nested
  // quoting. stderr is merged so that a failure shows up in the lines read below.
  const std::string command =
      "setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c \"$QM_LISTENER\" 2>&1";
  ::setenv("QM_LISTENER", listener_code, 1);
  FILE* child = ::popen(command.c_str(), "r");
  ASSERT_NE(child, nullptr);
  char line[8192];
  ASSERT_NE(std::fgets(line, sizeof line, child), nullptr);
  // The first line is the listener's port; atoi gives 0 for anything else, which the next
  // assertion catches.
  const int port = std::atoi(line);
  ASSERT_GT(port, 0) << line;

  ConnectionSlot slot;
  const auto connection = connect_bridge(slot, target_for(static_cast<std::uint16_t>(port)));
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().text(), "bridge handshake failed: the bridge port belongs to another user");
  EXPECT_FALSE(slot.connection);

  ASSERT_NE(std::fgets(line, sizeof line, child), nullptr);
  // A count of 0 with empty hex means not a single byte, token included, reached the other user's
  // listener.
  EXPECT_EQ(std::string(line), "received 0 \n");
  EXPECT_EQ(::pclose(child), 0);
}

}  // namespace
