/*
 * Tests BridgeModule against a FakeBridge that listens on a port and runs one PeerScript per
 * connection in turn, so each test scripts what the bridge does on its first, second and later
 * connections. Each script starts with answer_hello, and the module's requests follow on the same
 * line-based connection; requests() drops hellos so only real requests are compared. The tests
 * cover how execute and state answers are read, which failures empty the ConnectionSlot and which
 * keep the connection, when a request is resent on a new connection, and how probe and disconnect
 * act on the slot.
 */
#include "modules/bridge_module.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "modules/libreoffice_module.h"
#include "modules/unavailable_module.h"
#include "support/eventually.h"
#include "support/fake_bridge.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Short waits keep tests fast: 2 s per request and 100 ms before a retry; a fresh slot is made
// unless the test passes one to share.
BridgeSettings settings_for(std::uint16_t port, std::shared_ptr<ConnectionSlot> slot = nullptr) {
  HubLimits limits;
  limits.max_line_bytes = 4096;
  return BridgeSettings{.token = std::string(TEST_TOKEN),
                        .app_name = "gimp",
                        .limits = limits,
                        .port = port,
                        .request_timeout = 2s,
                        .retry_delay = 100ms,
                        .slot = slot ? slot : std::make_shared<ConnectionSlot>(),
                        .family = std::nullopt};
}

// A bridge whose first connection answers every request with `answer` (its id added).
PeerScript answering(json answer) {
  // Each reply copies the captured answer and takes the request's id so the module can match them;
  // the loop ends once read_json gives something that is not an object.
  return [answer](FakePeer& peer) {
    answer_hello(peer);
    for (json request; (request = peer.read_json()).is_object();) {
      json reply = answer;
      reply["id"] = request["id"];
      peer.send_json(reply);
    }
  };
}

// A connection that reads one request and closes without answering it.
PeerScript closing_after_the_request() {
  // Leaves the module unable to tell whether the bridge acted on the request.
  return [](FakePeer& peer) {
    answer_hello(peer);
    peer.read_line();
    peer.close();
  };
}

// Any other kind of error becomes a fixed text, so a wrong kind shows up in the comparison.
std::string unavailable_text(const ModuleError& error) {
  return error.is<ModuleError::Unavailable>() ? std::get<ModuleError::Unavailable>(error.value).message
                                              : "not unavailable";
}

// Lines the bridge received, without hellos.
std::vector<json> requests(FakeBridge& bridge) {
  std::vector<json> result;
  for (const auto& line : bridge.received()) {
    json value = json::parse(line);
    // Skipping hellos puts the first real request of each connection in order in the result.
    if (value["type"] != "hello") result.push_back(value);
  }
  return result;
}

TEST(BridgeModule, RunScriptSendsTheExecuteRequestAndReadsTheOutcome) {
  FakeBridge bridge({answering(
      json::parse(R"({"ok":true,"stdout":"out","stderr":7,"result":{"a":[1,2]},"error":{"type":"X"},"other":1})"))});
  BridgeModule module(settings_for(bridge.port()));
  // The work dir ends in a byte that is not valid UTF-8; the expected line shows what is sent in
  // its place, members in sorted key order and the first id r1.
  const auto outcome = module.run_script("print(1)", 30, "/work/dir\xff");
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_EQ(outcome->stdout_text, "out");
  EXPECT_EQ(outcome->stderr_text, "");
  EXPECT_EQ(outcome->result, json::parse(R"({"a":[1,2]})"));
  EXPECT_TRUE(outcome->error.is_null());
  EXPECT_TRUE(outcome->ok);
  EXPECT_EQ(bridge.received().back(),
            R"x({"id":"r1","script":"print(1)","timeout_s":30,"type":"execute","work_dir":"/work/dir)x"
            "\xEF\xBF\xBD\"}");
}

TEST(BridgeModule, ExecuteAnswers) {
  struct Case {
    std::string answer;
    std::string expected;
  };
  // busy wins over ok; a non-boolean or missing ok is malformed; ok false gives the error info
  // filled in as answer_error_info does; ok true without a result gives a null result.
  for (const auto& c : std::initializer_list<Case>{
           {R"({"busy":true,"ok":true})", "busy"},
           {R"({"ok":"true"})", "the bridge sent a malformed answer"},
           {R"({"stdout":"x"})", "the bridge sent a malformed answer"},
           {R"({"ok":false})",
            R"({"message":"the bridge reported a failure without details","traceback":"","type":"BridgeError"})"},
           {R"({"ok":false,"error":{"type":"ValueError"}})", R"({"message":"","traceback":"","type":"ValueError"})"},
           {R"({"ok":true})", "ok result null"},
       }) {
    FakeBridge bridge({answering(json::parse(c.answer))});
    BridgeModule module(settings_for(bridge.port()));
    const auto outcome = module.run_script("x", 5, "/w");
    std::string seen;
    if (!outcome) {
      seen = outcome.error().is<ModuleError::Busy>() ? "busy" : unavailable_text(outcome.error());
    } else if (outcome->ok) {
      seen = "ok result " + outcome->result.dump();
    } else {
      seen = outcome->error.dump();
    }
    EXPECT_EQ(seen, c.expected) << c.answer;
  }
}

TEST(BridgeModule, MalformedAnswerDropsTheConnectionAndTheNextCallSaysHelloAgain) {
  // The malformed answer empties the slot, so the second call opens a new connection, served by
  // the second script.
  FakeBridge bridge({answering(json::parse(R"({"ok":"yes"})")), answering(json::parse(R"({"ok":true})"))});
  BridgeModule module(settings_for(bridge.port()));
  EXPECT_FALSE(module.run_script("x", 5, "/w"));
  EXPECT_FALSE(module.settings().slot->connection);
  EXPECT_TRUE(module.run_script("x", 5, "/w"));
  EXPECT_EQ(bridge.connections(), 2);
}

TEST(BridgeModule, TimeoutKeepsTheConnection) {
  // The script reads the request and never answers it.
  FakeBridge bridge({[](FakePeer& peer) {
    answer_hello(peer);
    peer.read_line();
    peer.client_closed(5s);
  }});
  BridgeModule module(settings_for(bridge.port()));
  // The call ends in Timeout, yet the connection stays in the slot and is not marked broken.
  const auto outcome = module.run_script("x", 1, "/w");
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().is<ModuleError::Timeout>());
  ASSERT_TRUE(module.settings().slot->connection);
  EXPECT_FALSE(module.settings().slot->connection->broken.load());
}

TEST(BridgeModule, RequestThatCertainlyWasNotSentIsRetriedOnANewConnection) {
  // The first connection times out and then closes: the next request finds it
  // closed while draining, before anything is sent.
  std::promise<void> timed_out;
  std::promise<void> closed;
  auto after_time_out = timed_out.get_future().share();
  // The shared future is copied into the script so the bridge thread waits on the test thread
  // before closing.
  FakeBridge bridge({[after_time_out, &closed](FakePeer& peer) {
                       answer_hello(peer);
                       peer.read_line();
                       after_time_out.wait();
                       peer.close();
                       closed.set_value();
                     },
                     answering(json::parse(R"({"ok":true})"))});
  BridgeModule module(settings_for(bridge.port()));
  // Setting timed_out only after the Timeout is seen, then waiting for closed, puts the close
  // between the two calls.
  EXPECT_TRUE(module.run_script("first", 1, "/w").error().is<ModuleError::Timeout>());
  timed_out.set_value();
  closed.get_future().wait();
  const auto outcome = module.run_script("second", 5, "/w");
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_EQ(bridge.connections(), 2);
  const auto sent = requests(bridge);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["script"], "second");
  // Two requests in all, the second on the new connection, so "second" was sent once; the new
  // connection starts its ids again at r1.
  EXPECT_EQ(sent[1]["id"], "r1");
}

TEST(BridgeModule, RequestThatMayHaveReachedTheBridgeIsNotSentAgain) {
  // Here the close comes after the request was read, so the module reports Unavailable and does
  // not resend; the second script never gets a connection.
  FakeBridge bridge({closing_after_the_request(), answering(json::parse(R"({"ok":true})"))});
  BridgeModule module(settings_for(bridge.port()));
  const auto outcome = module.run_script("x", 5, "/w");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(unavailable_text(outcome.error()), "the connection to the bridge closed after the request was sent");
  EXPECT_EQ(bridge.connections(), 1);
  EXPECT_FALSE(module.settings().slot->connection);
}

TEST(BridgeModule, FetchStateReadsWarningsScreenshotStateAndVersions) {
  FakeBridge bridge({answering(
      json::parse(R"({"ok":true,"warnings":["w",5,{"b":1,"a":[]}],"screenshot":"/cap/s.png","state":{"layers":3}})"))});
  BridgeModule module(settings_for(bridge.port()));
  const auto outcome = module.fetch_state("/cap/s.png", "/w");
  ASSERT_TRUE(outcome) << outcome.error().text();
  // Non-string warnings are dumped with their keys sorted.
  EXPECT_EQ(outcome->warnings, (std::vector<std::string>{"w", "5", R"({"a":[],"b":1})"}));
  EXPECT_EQ(outcome->screenshot, "/cap/s.png");
  EXPECT_EQ(outcome->state, json::parse(R"({"layers":3})"));
  // The state answer carries no versions, so these come from the earlier hello.
  EXPECT_EQ(outcome->app_version, "2.10.38");
  EXPECT_EQ(outcome->bridge_version, "0.3");
  // capture_path carries the screenshot path passed to fetch_state.
  EXPECT_EQ(bridge.received().back(), R"({"capture_path":"/cap/s.png","id":"r1","type":"state"})");
}

TEST(BridgeModule, StateAnswersThatAreNotOk) {
  struct Case {
    std::string answer;
    std::string expected;
  };
  // Failed, mistyped and busy answers give error texts; ok true with a string for warnings and a
  // number for screenshot gives no warnings, no screenshot and a null state.
  for (const auto& c : std::initializer_list<Case>{
           {R"({"ok":false})", "the bridge could not report the state"},
           {R"({"ok":"true"})", "the bridge could not report the state"},
           {R"({"busy":true,"ok":true})", "the application is still running a previous request"},
           {R"({"ok":true,"warnings":"w","screenshot":5})", "ok 0 warnings, no screenshot, state null"},
       }) {
    FakeBridge bridge({answering(json::parse(c.answer))});
    BridgeModule module(settings_for(bridge.port()));
    const auto outcome = module.fetch_state("/c", "/w");
    const std::string seen = outcome ? "ok " + std::to_string(outcome->warnings.size()) + " warnings, " +
                                           (outcome->screenshot ? "screenshot" : "no screenshot") + ", state " +
                                           outcome->state.dump()
                                     : outcome.error().text();
    EXPECT_EQ(seen, c.expected) << c.answer;
    // The connection is kept.
    EXPECT_TRUE(module.settings().slot->connection);
  }
}

TEST(BridgeModule, FetchStateRetriesOnceAfterAClosedConnection) {
  // Unlike run_script, fetch_state retries once after the close, and the timing check shows the
  // 100 ms retry delay was waited.
  FakeBridge bridge({closing_after_the_request(), answering(json::parse(R"({"ok":true})"))});
  BridgeModule module(settings_for(bridge.port()));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(module.fetch_state("/c", "/w"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_EQ(bridge.connections(), 2);
}

TEST(BridgeModule, ProbeReportsVersions) {
  FakeBridge bridge({answering(json::object())});
  BridgeModule module(settings_for(bridge.port()));
  const ModuleStatus status = module.probe();
  EXPECT_TRUE(status.connected);
  EXPECT_EQ(status.app_version, "2.10.38");
  EXPECT_EQ(status.bridge_version, "0.3");
  // probe sends a ping; the versions it reports come from the hello.
  EXPECT_EQ(bridge.received().back(), R"({"id":"r1","type":"ping"})");
}

TEST(BridgeModule, ProbeWithNothingListeningTriesTwiceWithAPause) {
  std::uint16_t port;
  {
    // Creating and dropping a bridge leaves a port with nothing listening.
    FakeBridge bridge({});
    port = bridge.port();
  }
  BridgeModule module(settings_for(port));
  const auto start = std::chrono::steady_clock::now();
  const ModuleStatus status = module.probe();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(status.connected);
  EXPECT_FALSE(status.app_version);
  EXPECT_FALSE(status.bridge_version);
  // The lower bound shows a retry pause was taken; the upper bound rules out waiting for the 2 s
  // request timeout.
  EXPECT_GE(took, 100ms);
  EXPECT_LT(took, 1s);
}

TEST(BridgeModule, ProbeOfABusyConnectionStillReportsIt) {
  std::promise<void> release;
  auto released = release.get_future().share();
  // The answer to the first request is held until release is set, keeping the connection busy.
  FakeBridge bridge({[released](FakePeer& peer) {
    answer_hello(peer);
    const json request = peer.read_json();
    released.wait();
    peer.send_json({{"id", request["id"]}, {"ok", true}});
    peer.client_closed(5s);
  }});
  BridgeModule module(settings_for(bridge.port()));
  auto running = std::async(std::launch::async, [&] { return module.run_script("x", 5, "/w"); });
  // Two received lines are the hello and the execute request, so the request is now in flight.
  EXPECT_TRUE(eventually([&] { return bridge.received().size() >= 2; }));

  // probe still reports the busy connection and its versions, while a state request on it gets
  // Busy.
  const ModuleStatus status = module.probe();
  EXPECT_TRUE(status.connected);
  EXPECT_EQ(status.app_version, "2.10.38");
  const auto busy = module.fetch_state("/c", "/w");
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().is<ModuleError::Busy>());
  release.set_value();
  EXPECT_TRUE(running.get());
}

TEST(BridgeModule, DisconnectEmptiesTheSlotAndShutsTheConnectionDown) {
  std::promise<bool> closed;
  // closed is set once serve_requests returns, letting the test see the bridge side end.
  FakeBridge bridge({[&closed](FakePeer& peer) {
                       answer_hello(peer);
                       serve_requests(peer);
                       closed.set_value(true);
                     },
                     healthy_bridge()});
  BridgeModule module(settings_for(bridge.port()));
  ASSERT_TRUE(module.probe().connected);
  const auto connection = module.settings().slot->connection;
  // disconnect empties the slot and marks the old connection broken; the bridge sees it end, and
  // the next probe opens a second connection, served by healthy_bridge.
  module.disconnect();
  EXPECT_FALSE(module.settings().slot->connection);
  EXPECT_TRUE(connection->broken.load());
  EXPECT_EQ(closed.get_future().wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(module.probe().connected);
  EXPECT_EQ(bridge.connections(), 2);
}

TEST(BridgeModule, FactoryGivesEachApplicationASlotOfItsOwn) {
  HubLimits limits;
  limits.default_timeout_s = 12;
  SlotsByPort slots;
  const AppConfig gimp{"gimp", 9301, std::nullopt, std::nullopt, AppMode::Tcp, true};
  // Both apps use port 9301 yet get distinct slots, and the slots list passed in stays empty.
  const AppConfig blender{"blender", 9301, std::nullopt, std::nullopt, AppMode::Tcp, true};
  const auto first = std::dynamic_pointer_cast<BridgeModule>(make_bridge_module("gimp", gimp, "tok", limits, slots));
  const auto second =
      std::dynamic_pointer_cast<BridgeModule>(make_bridge_module("blender", blender, "tok", limits, slots));
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->settings().slot, second->settings().slot);
  EXPECT_TRUE(slots.empty());
  EXPECT_EQ(first->settings().app_name, "gimp");
  EXPECT_EQ(first->settings().port, 9301);
  EXPECT_EQ(first->settings().token, "tok");
  // default_timeout_s of 12 becomes a 12 s request timeout.
  EXPECT_EQ(first->settings().request_timeout, 12s);
  EXPECT_EQ(first->settings().retry_delay, 100ms);
  EXPECT_FALSE(first->settings().family);

  // Without a port the factory returns an UnavailableModule whose message names the missing
  // setting.
  const AppConfig no_port{"krita", std::nullopt, std::nullopt, std::nullopt, AppMode::Tcp, true};
  const auto unavailable =
      std::dynamic_pointer_cast<UnavailableModule>(make_bridge_module("krita", no_port, "tok", limits, slots));
  ASSERT_TRUE(unavailable);
  EXPECT_EQ(unavailable->message(), "apps.krita.port is not set");
}

}  // namespace
