/*
 * Tests for LibreOfficeModule that build an app registry from the default config, with only the
 * libreoffice- apps enabled, and point each one at a FakeBridge port or at port 1. The scripted
 * bridge answers the hello and then answers each JSON request by copying back its id with ok,
 * adding a fixed state to state requests. The tests check which requests carry the document family
 * and how the warning about a missing active document is chosen. They also check that targets on
 * one port share one connection slot and its busy rule, and which inputs make the factory return
 * an UnavailableModule.
 */
#include "modules/libreoffice_module.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "cli/app_factories.h"
#include "modules/app_registry.h"
#include "modules/unavailable_module.h"
#include "support/eventually.h"
#include "support/fake_bridge.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// One LibreOffice bridge connection answering `state` with `state` and `execute` with ok.
PeerScript libreoffice_bridge(json state) {
  // The script stops at the first read that is not a JSON object. Each reply copies the request's
  // id so the client can match it to the request it sent.
  return [state](FakePeer& peer) {
    answer_hello(peer, "libreoffice");
    for (json request; (request = peer.read_json()).is_object();) {
      json reply = {{"id", request["id"]}, {"ok", true}};
      if (request["type"] == "state") reply["state"] = state;
      peer.send_json(reply);
    }
  };
}

// Callers pass port 1 for the targets a test never talks to.
Config config_on_ports(std::uint16_t writer_port, std::uint16_t calc_port, std::uint16_t impress_port) {
  Config config = default_config();
  config.limits.max_line_bytes = 4096;
  for (AppConfig& app : config.apps) {
    if (app.name == "libreoffice-writer") app.bridge_port = writer_port;
    if (app.name == "libreoffice-calc") app.bridge_port = calc_port;
    if (app.name == "libreoffice-impress") app.bridge_port = impress_port;
    // Every app whose name lacks the libreoffice- prefix is disabled, so other apps in the default
    // config stay out of the registry.
    app.enabled = app.name.starts_with("libreoffice-");
  }
  return config;
}

// Yields null when the name is not in the registry or the module found there is not a
// LibreOfficeModule, which is why tests assert on the pointer before using it.
std::shared_ptr<LibreOfficeModule> target(const AppRegistry& registry, std::string_view name) {
  return std::dynamic_pointer_cast<LibreOfficeModule>(find_app(registry, name).value_or(nullptr));
}

TEST(LibreOfficeModule, RequestsCarryTheFamilyExceptPing) {
  FakeBridge bridge({libreoffice_bridge(json::object())});
  const AppRegistry registry = build_app_registry(config_on_ports(bridge.port(), 1, 1), "t", {}, APP_FACTORIES);
  const auto writer = target(registry, "libreoffice-writer");
  ASSERT_TRUE(writer);
  EXPECT_TRUE(writer->probe().connected);
  EXPECT_TRUE(writer->run_script("x", 5, "/w"));
  EXPECT_TRUE(writer->fetch_state("/c", "/w"));
  const auto lines = bridge.received();
  // The four lines are the hello, the ping from probe, the run_script request and the state
  // request. The ids r1 to r3 count only the requests after the hello.
  ASSERT_EQ(lines.size(), 4u);
  // The ping carries no family, while the script request and the state request both carry
  // "writer".
  EXPECT_EQ(lines[1], R"({"id":"r1","type":"ping"})");
  EXPECT_EQ(json::parse(lines[2])["family"], "writer");
  // Keys are serialized in sorted order, so the whole line can be compared as text.
  EXPECT_EQ(lines[3], R"({"capture_path":"/c","family":"writer","id":"r3","type":"state"})");
}

TEST(LibreOfficeModule, NoActiveDocumentWarningNamesTheFamily) {
  struct Case {
    json state;
    std::vector<std::string> warnings;
  };
  // Only a state object whose "active" key is null gets the warning. An active document, an object
  // without "active", or a non-object state such as an array gets none, and the state is returned
  // unchanged in every case.
  for (const auto& c : std::initializer_list<Case>{
           {json::parse(R"({"active":null})"),
            {"no active calc document: LibreOffice has no current document, or its current document is not a calc "
             "document"}},
           {json::parse(R"({"active":{"title":"a.ods"}})"), {}},
           {json::parse(R"({"other":null})"), {}},
           {json::parse(R"([null])"), {}},
       }) {
    FakeBridge bridge({libreoffice_bridge(c.state)});
    const AppRegistry registry = build_app_registry(config_on_ports(1, bridge.port(), 1), "t", {}, APP_FACTORIES);
    const auto outcome = target(registry, "libreoffice-calc")->fetch_state("/c", "/w");
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(outcome->warnings, c.warnings) << c.state;
    EXPECT_EQ(outcome->state, c.state);
  }
}

TEST(LibreOfficeModule, TargetsOnOnePortShareOneConnection) {
  std::promise<void> release;
  auto released = release.get_future().share();
  // The bridge holds its answer to the first request until release is set, so writer's run_script
  // stays in flight while impress tries to send its own.
  FakeBridge bridge({[released](FakePeer& peer) {
    answer_hello(peer, "libreoffice");
    json request = peer.read_json();
    released.wait();
    while (request.is_object()) {
      peer.send_json({{"id", request["id"]}, {"ok", true}});
      request = peer.read_json();
    }
  }});
  const AppRegistry registry =
      build_app_registry(config_on_ports(bridge.port(), 1, bridge.port()), "t", {}, APP_FACTORIES);
  const auto writer = target(registry, "libreoffice-writer");
  const auto impress = target(registry, "libreoffice-impress");
  const auto calc = target(registry, "libreoffice-calc");
  ASSERT_TRUE(writer && impress && calc);
  // Writer and impress are on the same port and so share one slot, while calc on port 1 gets its
  // own. The slot's app_name is the shared "libreoffice", and family tells the targets apart.
  EXPECT_EQ(writer->settings().slot, impress->settings().slot);
  EXPECT_NE(writer->settings().slot, calc->settings().slot);
  EXPECT_EQ(writer->settings().app_name, "libreoffice");
  EXPECT_EQ(impress->family(), "impress");

  auto running = std::async(std::launch::async, [&] { return writer->run_script("x", 5, "/w"); });
  // Two received lines (the hello and writer's request) show that writer holds the connection
  // before impress asks.
  EXPECT_TRUE(eventually([&] { return bridge.received().size() >= 2; }));
  const auto busy = impress->run_script("y", 5, "/w");
  ASSERT_FALSE(busy);
  // The shared connection refuses a second request while one is pending instead of queueing it.
  EXPECT_TRUE(busy.error().is<ModuleError::Busy>());
  release.set_value();
  EXPECT_TRUE(running.get());
  EXPECT_TRUE(impress->run_script("y", 5, "/w"));
  EXPECT_EQ(bridge.connections(), 1);

  // Disconnecting one target disconnects them all.
  impress->disconnect();
  // This is checked through writer, whose slot is the same object that impress's disconnect
  // emptied.
  EXPECT_FALSE(writer->settings().slot->connection);
}

TEST(LibreOfficeModule, FactoryRefusals) {
  HubLimits limits;
  SlotsByPort slots;
  // bridge_port starts unset here, and the two refusals below differ only in the port and the app
  // name.
  AppConfig app{"libreoffice-calc", std::nullopt, 2002, std::nullopt, AppMode::Uno, true};
  const auto no_port = std::dynamic_pointer_cast<UnavailableModule>(
      make_libreoffice_module("libreoffice-calc", app, "t", limits, slots));
  ASSERT_TRUE(no_port);
  EXPECT_EQ(no_port->message(), "apps.libreoffice-calc.bridge_port is not set");

  app.bridge_port = 9304;
  const auto unknown = std::dynamic_pointer_cast<UnavailableModule>(
      make_libreoffice_module("libreoffice-draw", app, "t", limits, slots));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->message(), "module not available in this build");
  EXPECT_TRUE(slots.empty());
}

}  // namespace
