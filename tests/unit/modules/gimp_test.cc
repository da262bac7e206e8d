// GIMP as the server reaches it: through the program's factory rows and the
// configuration's [apps.gimp] table, not by building a module by hand. A new
// application reached through a bridge copies this file with its own name.
#include <gtest/gtest.h>

#include "cli/app_factories.h"
#include "modules/app_registry.h"
#include "modules/bridge_module.h"
#include "support/fake_bridge.h"

namespace {

using nlohmann::json;

constexpr std::string_view APP = "gimp";

// The default configuration with only APP enabled, its bridge on `port`.
Config config_with_only_the_app_on(std::uint16_t port) {
  Config config = default_config();
  for (AppConfig& app : config.apps) {
    app.enabled = app.name == APP;
    if (app.enabled) app.port = port;
  }
  return config;
}

TEST(Gimp, ReachedThroughTheFactoryRowsOnItsConfiguredPort) {
  FakeBridge bridge({healthy_bridge(APP)});
  const AppRegistry registry =
      build_app_registry(config_with_only_the_app_on(bridge.port()), std::string(TEST_TOKEN), {}, APP_FACTORIES);
  const auto module = std::dynamic_pointer_cast<BridgeModule>(find_app(registry, APP).value_or(nullptr));
  ASSERT_TRUE(module);
  EXPECT_EQ(module->settings().app_name, APP);

  const ModuleStatus status = module->probe();
  EXPECT_TRUE(status.connected);
  EXPECT_TRUE(module->run_script("print(1)", 5, "/w"));
  EXPECT_TRUE(module->fetch_state("/c.png", "/w"));
  const std::vector<std::string> lines = bridge.received();
  ASSERT_EQ(lines.size(), 4u);
  const json hello = json::parse(lines[0]);
  EXPECT_EQ(hello["type"], "hello");
  EXPECT_EQ(hello["token"], TEST_TOKEN);
  EXPECT_EQ(json::parse(lines[1])["type"], "ping");
  EXPECT_EQ(json::parse(lines[2])["type"], "execute");
  EXPECT_EQ(json::parse(lines[3])["type"], "state");
}

TEST(Gimp, ABridgeThatAnnouncesAnotherApplicationIsRefused) {
  FakeBridge bridge({healthy_bridge("krita")});
  const AppRegistry registry =
      build_app_registry(config_with_only_the_app_on(bridge.port()), std::string(TEST_TOKEN), {}, APP_FACTORIES);
  const auto module = find_app(registry, APP);
  ASSERT_TRUE(module && *module);
  EXPECT_FALSE((*module)->probe().connected);
  const auto run = (*module)->run_script("print(1)", 5, "/w");
  ASSERT_FALSE(run);
  EXPECT_TRUE(run.error().is<ModuleError::Unavailable>()) << run.error().text();
}

}  // namespace
