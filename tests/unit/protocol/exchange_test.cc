/*
 * Tests for exchange, which sends one JSON request over a BridgeConnection and waits up to a
 * timeout for the answer with the matching id. The Exchange fixture starts a FakeBridge whose
 * first connection answers the hello and then runs a test's request script. It connects through
 * its own slot and offers helpers that turn an outcome into its error text. The tests cover id
 * numbering, the rule that only one request runs at a time, and late answers drained before the
 * next request. They also cover malformed answers and unsendable requests that break the
 * connection, closes and a shut_down from another thread, a poisoned io lock, and a deadline that
 * holds while the bridge reads slowly.
 */
#include "protocol/exchange.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <future>
#include <thread>

#include "protocol/connect_bridge.h"
#include "protocol/json_line.h"
#include "support/eventually.h"
#include "support/fake_bridge.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The line-too-long messages expected below name this limit.
constexpr std::uint64_t LIMIT = 4096;

class Exchange : public ::testing::Test {
 protected:
  // Starts a bridge that answers the hello and then runs `requests`.
  void start(std::function<void(FakePeer&)> requests, std::vector<PeerScript> later = {}) {
    // Scripts in later serve the connections opened after the first, when a test reconnects.
    std::vector<PeerScript> scripts{[requests](FakePeer& peer) {
      answer_hello(peer);
      requests(peer);
    }};
    scripts.insert(scripts.end(), later.begin(), later.end());
    bridge.emplace(std::move(scripts));
    // value() throws if the connection fails, so a test never runs against a missing connection.
    connection = connect().value();
  }
  std::expected<std::shared_ptr<BridgeConnection>, BridgeClientError> connect() {
    return connect_bridge(
        slot, BridgeTarget{.port = bridge->port(), .token = TEST_TOKEN, .app_name = "gimp", .max_line_bytes = LIMIT});
  }
  // Lines the bridge received after the hello.
  std::vector<std::string> requests() {
    auto lines = bridge->received();
    // Drops the first received line, the hello, so that only request lines are compared.
    lines.erase(lines.begin());
    return lines;
  }
  std::string error_text(const json& request, std::chrono::milliseconds timeout = 2000ms) {
    const auto answer = exchange(*connection, request, timeout);
    return answer ? "answered" : answer.error().text();
  }

  // Asks until the answer is no longer "busy": a late answer still on its way
  // keeps the connection busy, however long the machine takes to deliver it.
  std::string error_text_when_not_busy(const json& request) {
    // The 10 s deadline bounds the retries; if the connection is still busy then, BUSY is returned
    // and the caller's comparison fails.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::string text = error_text(request);
    while (text == BUSY && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
      text = error_text(request);
    }
    return text;
  }

  static constexpr std::string_view BUSY = "the bridge is busy with a previous request";

  // The bridge is optional so that a case can reset it and start a new one. Tests also reset
  // slot.connection, so that start connects afresh instead of reusing the old connection.
  std::optional<FakeBridge> bridge;
  ConnectionSlot slot;
  std::shared_ptr<BridgeConnection> connection;
};

// Answers each request with `answer` (a line without its line feed).
std::function<void(FakePeer&)> answer_always(std::string answer) {
  // The same line answers every request, whatever its id.
  return [answer = std::move(answer)](FakePeer& peer) {
    while (peer.read_line()) peer.send(answer + "\n");
  };
}

TEST_F(Exchange, IdsCountUpAndReplaceTheRequestsOwn) {
  start(serve_requests);
  const auto first = exchange(*connection, {{"type", "ping"}}, 2s);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(*first, json::parse(R"({"id":"r1","ok":true})"));
  // The request's own id 7 is replaced by r2.
  EXPECT_TRUE(exchange(*connection, {{"id", 7}, {"type", "state"}, {"capture_path", "/tmp/x"}}, 2s));
  EXPECT_EQ(requests(), (std::vector<std::string>{R"({"id":"r1","type":"ping"})",
                                                  R"({"capture_path":"/tmp/x","id":"r2","type":"state"})"}));
}

TEST_F(Exchange, SecondRequestWhileOneRunsIsBusy) {
  std::promise<void> release;
  auto released = release.get_future().share();
  start([released](FakePeer& peer) {
    const json request = peer.read_json();
    released.wait();
    peer.send_json({{"id", request["id"]}});
    serve_requests(peer);
  });
  // This exchange stays in flight until release is set, holding the connection.
  auto running = std::async(std::launch::async, [&] { return exchange(*connection, json::object(), 5s); });
  EXPECT_TRUE(eventually([&] { return bridge->received().size() >= 2; }));
  const auto start_time = std::chrono::steady_clock::now();
  EXPECT_EQ(error_text(json::object()), "the bridge is busy with a previous request");
  // The busy refusal comes back at once instead of waiting for the lock or the timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start_time, 100ms);
  release.set_value();
  EXPECT_TRUE(running.get());
  EXPECT_EQ(error_text(json::object()), "answered");
  // The refused request was neither sent nor numbered, so the request after release is r2.
  EXPECT_EQ(requests(), (std::vector<std::string>{R"({"id":"r1"})", R"({"id":"r2"})"}));
}

TEST_F(Exchange, LateAnswerIsDrainedBeforeTheNextRequest) {
  std::promise<void> answer_late;
  auto late = answer_late.get_future().share();
  start([late](FakePeer& peer) {
    const json request = peer.read_json();
    late.wait();
    peer.send_json({{"id", request["id"]}, {"late", true}});
    serve_requests(peer);
  });
  EXPECT_EQ(error_text(json::object(), 100ms), "the bridge did not answer in time");
  // After the timeout, pending_id keeps r1 so that its answer can still be recognized when it
  // arrives.
  EXPECT_EQ(connection->io.pending_id, "r1");

  // The late answer has not come: busy, nothing is sent, the connection stays.
  EXPECT_EQ(error_text(json::object()), "the bridge is busy with a previous request");
  EXPECT_EQ(requests().size(), 1u);
  EXPECT_FALSE(connection->broken.load());

  answer_late.set_value();
  // Once the late answer is in, the next exchange drains it and then sends r2.
  ASSERT_EQ(error_text_when_not_busy(json::object()), "answered");
  EXPECT_EQ(requests(), (std::vector<std::string>{R"({"id":"r1"})", R"({"id":"r2"})"}));
  EXPECT_FALSE(connection->io.pending_id);
}

TEST_F(Exchange, LateAnswerArrivingInPiecesStaysBuffered) {
  std::promise<void> timed_out;
  std::promise<void> second_piece;
  auto after_time_out = timed_out.get_future().share();
  auto send_second = second_piece.get_future().share();
  start([after_time_out, send_second](FakePeer& peer) {
    peer.read_line();
    after_time_out.wait();
    peer.send(R"({"id":)");
    send_second.wait();
    peer.send(R"("r1"})"
              "\n");
    serve_requests(peer);
  });
  EXPECT_EQ(error_text(json::object(), 50ms), "the bridge did not answer in time");
  timed_out.set_value();
  // Busy while the first piece arrives and after: it is kept, not dropped.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Each try is busy until the first piece shows up in io.buffer.
  while (connection->io.buffer.empty() && std::chrono::steady_clock::now() < deadline) {
    EXPECT_EQ(error_text(json::object()), BUSY);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(error_text(json::object()), BUSY);
  // The partial line is kept in the buffer; when the rest comes, the whole line matches r1 and is
  // drained.
  EXPECT_EQ(connection->io.buffer, R"({"id":)");
  second_piece.set_value();
  EXPECT_EQ(error_text_when_not_busy(json::object()), "answered");
}

TEST_F(Exchange, LateAnswerWithAnotherIdBreaksTheConnectionAndTheNextConnectSaysHelloAgain) {
  std::promise<void> timed_out;
  auto after_time_out = timed_out.get_future().share();
  start(
      [after_time_out](FakePeer& peer) {
        peer.read_line();
        after_time_out.wait();
        // Waiting for the client to close keeps the socket open, so the error comes from the
        // unexpected id r7 and not from a close.
        peer.send_json({{"id", "r7"}});
        peer.client_closed(5s);
      },
      {healthy_bridge()});
  EXPECT_EQ(error_text(json::object(), 50ms), "the bridge did not answer in time");
  timed_out.set_value();
  EXPECT_EQ(error_text_when_not_busy(json::object()), "protocol error: an answer carries an unexpected id");
  EXPECT_TRUE(connection->broken.load());
  // A broken connection refuses further requests, and connect() then opens a new one through the
  // slot, where numbering starts again at r1.
  EXPECT_EQ(error_text(json::object()), "the connection to the bridge is closed");

  const auto fresh = connect().value();
  EXPECT_NE(fresh, connection);
  EXPECT_EQ(bridge->connections(), 2);
  const auto answer = exchange(*fresh, json::object(), 2s);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["id"], "r1");
}

TEST_F(Exchange, MalformedAnswersBreakTheConnection) {
  struct Case {
    std::string answer;
    std::string text;
  };
  // The only accepted id is the string "r1": a number, a later id such as r2, or no id all count
  // as unexpected. A 0xff byte makes the line invalid JSON.
  for (const auto& c : std::initializer_list<Case>{
           {R"({"id":1})", "protocol error: an answer carries an unexpected id"},
           {R"({"id":"r2"})", "protocol error: an answer carries an unexpected id"},
           {R"({"ok":true})", "protocol error: an answer carries an unexpected id"},
           {R"({"id":"r1","text":")"
            "\xff"
            R"("})",
            "protocol error: a line is not valid JSON"},
           {"not json", "protocol error: a line is not valid JSON"},
           {R"(["r1"])", "protocol error: a line is not a JSON object"},
           {R"({"id":"r1","v":)" + std::string(MAX_LINE_DEPTH, '[') + std::string(MAX_LINE_DEPTH, ']') + "}",
            "protocol error: a line is nested more than 1000 levels deep"},
           {std::string(LIMIT + 1, ' '), "a protocol line is longer than 4096 bytes"},
       }) {
    // Each case gets its own bridge and connection, because a bad answer leaves the connection
    // broken.
    bridge.reset();
    slot.connection.reset();
    start(answer_always(c.answer));
    EXPECT_EQ(error_text(json::object()), c.text) << c.answer;
    EXPECT_TRUE(connection->broken.load());
    // Only the hello and the one request reached the bridge.
    EXPECT_EQ(bridge->received().size(), 2u);
  }
}

TEST_F(Exchange, AnswersThatAreAccepted) {
  for (const std::string& answer : {
           // Nesting one level below MAX_LINE_DEPTH, a trailing carriage return, and a padded line
           // are all accepted. The prefix up to the opening quote of pad is 18 bytes, so 18 +
           // (LIMIT - 20) + 2 = LIMIT bytes exactly.
           std::string(R"({"id":"r1","v":)") + std::string(MAX_LINE_DEPTH - 1, '[') +
               std::string(MAX_LINE_DEPTH - 1, ']') + "}",
           std::string(R"({"id":"r1"})") + "\r",
           std::string(R"({"id":"r1","pad":")") + std::string(LIMIT - 20, 'x') + "\"}",
       }) {
    bridge.reset();
    slot.connection.reset();
    start(answer_always(answer));
    EXPECT_EQ(error_text(json::object()), "answered") << answer.size();
  }
}

TEST_F(Exchange, RequestsThatCannotBeSent) {
  start(serve_requests);
  // A request that is not an object is refused and breaks the connection.
  EXPECT_EQ(error_text(json::array()), "protocol error: a request must be a JSON object");
  EXPECT_TRUE(connection->broken.load());

  bridge.reset();
  slot.connection.reset();
  start(serve_requests);
  // A string holding the byte 0xff cannot be encoded as JSON.
  EXPECT_EQ(error_text({{"script", "\xff"}}), "protocol error: cannot encode the request");

  bridge.reset();
  slot.connection.reset();
  start(serve_requests);
  // LIMIT script bytes plus the JSON around them exceed LIMIT.
  EXPECT_EQ(error_text({{"script", std::string(LIMIT, 'x')}}), "a protocol line is longer than 4096 bytes");
  // The refused request still used up its number.
  EXPECT_EQ(connection->next_id.load(), 2u);
  EXPECT_TRUE(requests().empty());
}

TEST_F(Exchange, BridgeClosingAfterTheRequest) {
  start([](FakePeer& peer) {
    peer.read_line();
    peer.close();
  });
  // The bridge read the request and closed without answering.
  EXPECT_EQ(error_text(json::object()), "the connection to the bridge closed after the request was sent");
  EXPECT_TRUE(connection->broken.load());
}

TEST_F(Exchange, BridgeClosingWhileALateAnswerIsAwaited) {
  std::promise<void> timed_out;
  auto after_time_out = timed_out.get_future().share();
  start([after_time_out](FakePeer& peer) {
    peer.read_line();
    after_time_out.wait();
    peer.close();
  });
  EXPECT_EQ(error_text(json::object(), 50ms), "the bridge did not answer in time");
  timed_out.set_value();
  // A close while a late answer is still awaited reports the connection as closed and breaks it.
  EXPECT_EQ(error_text_when_not_busy(json::object()), "the connection to the bridge is closed");
  EXPECT_TRUE(connection->broken.load());
}

TEST_F(Exchange, ShutDownFromAnotherThreadEndsABlockedRead) {
  start([](FakePeer& peer) {
    peer.read_line();
    peer.client_closed(5s);
  });
  // The read would wait up to 5 s; the shut_down from the test thread ends it early with the close
  // error.
  auto running = std::async(std::launch::async, [&] { return exchange(*connection, json::object(), 5s); });
  EXPECT_TRUE(eventually([&] { return bridge->received().size() >= 2; }));
  connection->shut_down();
  const auto answer = running.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text(), "the connection to the bridge closed after the request was sent");
}

TEST_F(Exchange, PoisonedLockMarksTheConnectionBroken) {
  start(serve_requests);
  try {
    // Throwing while the io lock is held poisons it. The next exchange then reports a closed
    // connection, marks it broken, and sends nothing.
    auto guard = connection->io_lock.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(error_text(json::object()), "the connection to the bridge is closed");
  EXPECT_TRUE(connection->broken.load());
  EXPECT_TRUE(requests().empty());
}

// A bridge that reads a large request a few KiB at a time: every send moves
// some bytes, yet the exchange must end at its deadline, and the connection
// that holds part of a request line is given up for a new one.
TEST(ExchangeDeadline, EndsAtTheDeadlineWhileABridgeReadsTheRequestSlowly) {
  // A 4 MiB line limit keeps the 512 KiB script from being refused for its length.
  constexpr std::uint64_t BIG_LIMIT = 4u << 20;
  std::promise<void> saw_close;
  auto closed = saw_close.get_future();
  std::atomic<bool> read_fast{false};
  FakeBridge bridge({[&saw_close, &read_fast](FakePeer& peer) {
                       answer_hello(peer);
                       const int small = 4096;
                       ::setsockopt(peer.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
                       // About 200 KiB/s, in small reads, until told to read the rest at once, for 10 s at most.
                       char chunk[65536];
                       const auto give_up = std::chrono::steady_clock::now() + 10s;
                       while (std::chrono::steady_clock::now() < give_up) {
                         const bool fast = read_fast.load();
                         if (!fast) std::this_thread::sleep_for(5ms);
                         // Slow mode reads 1024 bytes every 5 ms, about 200 KiB/s. Fast mode reads
                         // up to 64 KiB at a time without sleeping.
                         const ssize_t got = ::recv(peer.fd(), chunk, fast ? sizeof chunk : 1024, 0);
                         // A zero-byte read means the client closed its side, which the test waits
                         // for below.
                         if (got == 0) {
                           saw_close.set_value();
                           return;
                         }
                         if (got < 0) return;
                       }
                     },
                     healthy_bridge()});
  ConnectionSlot slot;
  const BridgeTarget target{
      .port = bridge.port(), .token = TEST_TOKEN, .app_name = "gimp", .max_line_bytes = BIG_LIMIT};
  const auto connection = connect_bridge(slot, target).value();
  // Small buffers on both ends, so that the request is far from fitting in
  // them and every send waits for the bridge to read.
  const int small = 16384;
  ::setsockopt(connection->io.socket.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);

  // Far more than the bridge reads before the deadline, small enough to be
  // encoded quickly under the sanitizers.
  json request{{"type", "execute"}, {"script", std::string(512u << 10, 'x')}};
  const auto start = std::chrono::steady_clock::now();
  constexpr auto TIMEOUT = 300ms;
  // Every send moves some bytes, yet the exchange must still give up at the 300 ms deadline.
  const auto answer = exchange(*connection, std::move(request), TIMEOUT);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text(), "the bridge did not answer in time");
  // The deadline, and time to encode the request on a busy machine: far
  // less than the bridge takes to read the whole request.
  EXPECT_LT(took, TIMEOUT + 1200ms);
  // Part of the request line is already in the stream, so the connection cannot carry another
  // request and is marked broken.
  EXPECT_TRUE(connection->broken.load());
  // The bridge finds the connection closed after the part of the request it got.
  read_fast.store(true);
  EXPECT_EQ(closed.wait_for(5s), std::future_status::ready);

  // The next call opens a new connection, which works.
  const auto next = connect_bridge(slot, target).value();
  EXPECT_NE(next, connection);
  const auto pong = exchange(*next, json{{"type", "ping"}}, 5s);
  EXPECT_TRUE(pong && pong->value("ok", false));
}

}  // namespace
