/*
 * Tests how build_app_registry turns the configuration into entries: only enabled applications
 * appear, in configuration order, each built by the factory row for its name when the mode
 * matches, replaced by a preset module when one is named, or given an unavailable module with a
 * message. A fake factory records each call in the global calls list and appends to the slots list
 * it is handed, so tests see the arguments it got and that one slot list is shared across a whole
 * build. SetUp clears calls before each test.
 */
#include "modules/app_registry.h"

#include <gtest/gtest.h>

#include "config/default_apps.h"
#include "modules/unavailable_module.h"
#include "support/app_named.h"

namespace {

// Tests only check that this token reaches each factory unchanged.
const std::string TOKEN(64, 'a');

class FakeModule final : public AppModule {
 public:
  explicit FakeModule(std::string label) : label(std::move(label)) {}
  // The label comes back as app_version, with no bridge version and connected true, so a test can
  // tell which module it got.
  ModuleStatus probe() override { return ModuleStatus{label, std::nullopt, true}; }
  std::expected<ExecOutcome, ModuleError> run_script(std::string_view, std::uint32_t, const std::string&) override {
    return ExecOutcome{};
  }
  std::expected<StateOutcome, ModuleError> fetch_state(const std::string&, const std::string&) override {
    return StateOutcome{};
  }
  void disconnect() override {}

  std::string label;
};

// What each fake factory call saw.
struct FactoryCall {
  std::string name;
  std::string app_name;
  std::string token;
  std::uint64_t max_line_bytes;
  std::size_t slots_seen;
};
// Global so the plain-function factory can record into it; the fixture empties it before each
// test.
std::vector<FactoryCall> calls;

std::shared_ptr<AppModule> fake_factory(std::string_view name, const AppConfig& app, const std::string& token,
                                        const HubLimits& limits, SlotsByPort& slots_by_port) {
  // slots_seen is read before this call adds its entry, so the call at index i sees i entries only
  // if every call gets the same list.
  calls.push_back(FactoryCall{std::string(name), app.name, token, limits.max_line_bytes, slots_by_port.size()});
  // One entry per call, with the call count as its port, makes the list grow visibly for the next
  // call.
  slots_by_port.emplace_back(static_cast<std::uint16_t>(calls.size()), nullptr);
  return std::make_shared<FakeModule>("built " + std::string(name));
}

// One row per mode: gimp takes Tcp, inkscape CommandLine and libreoffice-calc Uno; every other
// name has no factory here.
const AppFactory FAKE_ROWS[] = {
    {"gimp", fake_factory, AppMode::Tcp},
    {"inkscape", fake_factory, AppMode::CommandLine},
    {"libreoffice-calc", fake_factory, AppMode::Uno},
};

// Enables exactly the named defaults, keeping the DEFAULT_APPS order and values; max_line_bytes
// 4242 lets a test see the limits reach the factory.
Config config_enabling(std::initializer_list<std::string_view> enabled) {
  Config config;
  config.limits.max_line_bytes = 4242;
  for (const DefaultApp& app : DEFAULT_APPS) {
    AppConfig entry{std::string(app.name), app.port, app.uno_port, app.bridge_port, app.mode, false};
    // Names that are not default apps are ignored, since only DEFAULT_APPS is iterated.
    entry.enabled = std::find(enabled.begin(), enabled.end(), app.name) != enabled.end();
    config.apps.push_back(entry);
  }
  return config;
}

// Runs both operations and probe on a module expected to be unavailable, checks they all report it
// alike, and returns the shared message.
std::string unavailable_message(const std::shared_ptr<AppModule>& module) {
  auto run = module->run_script("print(1)", 30, "/w");
  auto state = module->fetch_state("/c.png", "/w");
  EXPECT_FALSE(run.has_value());
  EXPECT_FALSE(state.has_value());
  // Returns before error() is read on a result that holds a value; the empty text then also fails
  // the caller's comparison.
  if (run || state) return "";
  EXPECT_TRUE(run.error().is<ModuleError::Unavailable>());
  EXPECT_EQ(run.error().status_word(), "unavailable");
  EXPECT_EQ(run.error().text(), state.error().text());
  const ModuleStatus status = module->probe();
  EXPECT_FALSE(status.connected);
  EXPECT_FALSE(status.app_version || status.bridge_version);
  return run.error().text();
}

std::vector<std::string> names_of(const AppRegistry& registry) {
  std::vector<std::string> names;
  for (const auto& entry : registry) names.push_back(entry.name);
  return names;
}

class AppRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { calls.clear(); }
};

}  // namespace

TEST_F(AppRegistryTest, HasNoEntryForADisabledApplication) {
  // With nothing enabled the registry is empty although factory rows exist.
  const AppRegistry empty = build_app_registry(config_enabling({}), TOKEN, {}, FAKE_ROWS);
  EXPECT_TRUE(empty.empty());
  EXPECT_FALSE(find_app(empty, "gimp").has_value());

  const AppRegistry registry = build_app_registry(config_enabling({"inkscape"}), TOKEN, {}, FAKE_ROWS);
  EXPECT_FALSE(find_app(registry, "gimp").has_value());
  EXPECT_TRUE(find_app(registry, "inkscape").has_value());
  // Lookup is exact: case and trailing spaces are not folded.
  EXPECT_FALSE(find_app(registry, "Inkscape").has_value());
  EXPECT_FALSE(find_app(registry, "inkscape ").has_value());
}

TEST_F(AppRegistryTest, CallsTheFactoriesInConfigurationOrderWithSharedSlots) {
  // The names are given out of order, yet the entries come out gimp, inkscape, libreoffice-calc,
  // so the order follows the configuration.
  Config config = config_enabling({"libreoffice-calc", "gimp", "inkscape"});
  const AppRegistry registry = build_app_registry(config, TOKEN, {}, FAKE_ROWS);
  EXPECT_EQ(names_of(registry), (std::vector<std::string>{"gimp", "inkscape", "libreoffice-calc"}));
  ASSERT_EQ(calls.size(), 3u);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].name, registry[i].name);
    EXPECT_EQ(calls[i].app_name, registry[i].name);
    EXPECT_EQ(calls[i].token, TOKEN);
    EXPECT_EQ(calls[i].max_line_bytes, 4242u);
    EXPECT_EQ(calls[i].slots_seen, i);  // one list for the whole build
  }
  EXPECT_EQ(registry[1].mode, AppMode::CommandLine);
  auto module = find_app(registry, "libreoffice-calc");
  ASSERT_TRUE(module.has_value());
  EXPECT_EQ((*module)->probe().app_version, "built libreoffice-calc");
  // The lookup hands back the module object held in the entry itself.
  EXPECT_EQ(module->get(), registry[2].module.get());
}

TEST_F(AppRegistryTest, ReportsAnApplicationWithoutAFactory) {
  // krita is enabled but has no row in FAKE_ROWS, so it still gets an entry, holding an
  // unavailable module, and no factory runs.
  const AppRegistry registry = build_app_registry(config_enabling({"krita"}), TOKEN, {}, FAKE_ROWS);
  ASSERT_EQ(registry.size(), 1u);
  EXPECT_EQ(registry[0].name, "krita");
  EXPECT_EQ(unavailable_message(registry[0].module), "module not available in this build");
  EXPECT_TRUE(calls.empty());
}

TEST_F(AppRegistryTest, ReportsAModeTheFactoryDoesNotSupport) {
  Config config = config_enabling({"gimp", "inkscape", "libreoffice-calc"});
  // Each app gets a mode its row does not take; the messages give the configured mode in short
  // form and the one the row accepts.
  app_named(config, "gimp").mode = AppMode::CommandLine;
  app_named(config, "inkscape").mode = AppMode::Tcp;
  app_named(config, "libreoffice-calc").mode = AppMode::CommandLine;
  const AppRegistry registry = build_app_registry(config, TOKEN, {}, FAKE_ROWS);
  ASSERT_EQ(registry.size(), 3u);
  EXPECT_EQ(registry[0].mode, AppMode::CommandLine);  // as configured
  EXPECT_EQ(unavailable_message(registry[0].module), "mode cli is not supported for gimp; use mode tcp");
  EXPECT_EQ(unavailable_message(registry[1].module), "mode tcp is not supported for inkscape; use mode cli");
  EXPECT_EQ(unavailable_message(registry[2].module), "mode cli is not supported for libreoffice-calc; use mode uno");
  EXPECT_TRUE(calls.empty());
}

TEST_F(AppRegistryTest, PresetModulesReplaceTheFactoryWithoutAModeCheck) {
  // gimp set to Uno would be rejected by its row, but its preset is used without that check.
  Config config = config_enabling({"gimp", "blender"});
  app_named(config, "gimp").mode = AppMode::Uno;
  auto preset = std::make_shared<FakeModule>("preset");
  // Two blender presets: the expected app_version shows the first one wins; the krita preset is
  // unused because krita is not enabled.
  PresetModules presets{{"blender", std::make_shared<FakeModule>("first blender")},
                        {"gimp", preset},
                        {"blender", std::make_shared<FakeModule>("second blender")},
                        {"krita", std::make_shared<FakeModule>("unused")}};
  const AppRegistry registry = build_app_registry(config, TOKEN, std::move(presets), FAKE_ROWS);
  ASSERT_EQ(names_of(registry), (std::vector<std::string>{"gimp", "blender"}));
  EXPECT_EQ(registry[0].module, preset);
  EXPECT_EQ(registry[0].mode, AppMode::Uno);
  EXPECT_EQ(registry[1].module->probe().app_version, "first blender");
  EXPECT_TRUE(calls.empty());
}

TEST(ModuleError, TextsAndStatusWords) {
  // Busy and Timeout have fixed texts; Unavailable returns its message as given, even when empty.
  EXPECT_EQ(ModuleError(ModuleError::Busy{}).text(), "the application is still running a previous request");
  EXPECT_EQ(ModuleError(ModuleError::Busy{}).status_word(), "busy");
  EXPECT_EQ(ModuleError(ModuleError::Timeout{}).text(), "the application did not answer in time");
  EXPECT_EQ(ModuleError(ModuleError::Timeout{}).status_word(), "timeout");
  EXPECT_EQ(ModuleError(ModuleError::Unavailable{""}).text(), "");
}
