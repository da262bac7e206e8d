/*
 * Tests validate_config, which turns the parse_raw_config result into a Config or reports one
 * broken rule, along with default_config and the per-application defaults. validation_error parses
 * and then validates, prefixing decoding failures with "decode: " so that they can't pass for
 * validation messages. The tables pin each message and which one wins when several values are
 * wrong. They also pin that a validated configuration holds one AppConfig per DEFAULT_APPS row, in
 * that order.
 */
#include "config/config_validation.h"

#include <gtest/gtest.h>

#include "config/config_file.h"
#include "config/default_apps.h"
#include "support/app_named.h"

namespace {

std::string validation_error(const std::string& text) {
  auto raw = parse_raw_config(text);
  if (!raw) return "decode: " + raw.error().text();
  auto config = validate_config(*raw);
  return config ? std::string("ok") : config.error().text();
}

// The refusal names every known application in the order of DEFAULT_APPS
// (which applications those are is pinned below).
std::string known_applications_message() {
  // The empty check puts ", " only between names, never before the first.
  std::string names;
  for (const DefaultApp& app : DEFAULT_APPS) names += (names.empty() ? "" : ", ") + std::string(app.name);
  return "unknown application in [apps]; known applications: " + names;
}
const std::string KNOWN = known_applications_message();

// Reduces applications to their names, so the order can be compared apart from the other fields.
std::vector<std::string> names_of(const std::vector<AppConfig>& apps) {
  std::vector<std::string> names;
  for (const AppConfig& app : apps) names.push_back(app.name);
  return names;
}

// Where several values are wrong, the rows pin which one is named. The hub comes before an unknown
// application, and an unknown application before any known one's fields. Known applications are
// checked in DEFAULT_APPS order, not text order, so gimp's bridge_port wins over krita's port.
// Within an application, mode comes before ports. A default_timeout_s of 4294967295 is still read
// and fails only against the default max_timeout_s of 300, while 4294967296 is too large.
TEST(ValidateConfig, MessagesInTheirOrder) {
  const std::pair<std::string, std::string> cases[] = {
      {"[hub]\nmax_script_bytes = 1023", "hub.max_script_bytes must be at least 1024"},
      {"[hub]\nmax_script_bytes = 1024", "ok"},
      {"[hub]\nmax_script_bytes = -1", "hub.max_script_bytes must be at least 1024"},
      {"[hub]\nmax_output_bytes = 0", "hub.max_output_bytes must be at least 1024"},
      {"[hub]\nmax_line_bytes = 5", "hub.max_line_bytes must be at least 1024"},
      {"[hub]\ndefault_timeout_s = 0", "hub.default_timeout_s must be at least 1"},
      {"[hub]\ndefault_timeout_s = 4294967295", "hub.max_timeout_s must not be smaller than hub.default_timeout_s"},
      {"[hub]\ndefault_timeout_s = 4294967296", "hub.default_timeout_s is too large"},
      {"[hub]\ndefault_timeout_s = 300", "ok"},
      {"[hub]\nmax_timeout_s = 10", "hub.max_timeout_s must not be smaller than hub.default_timeout_s"},
      {"[hub]\nmax_timeout_s = 0", "hub.max_timeout_s must be at least 1"},
      {"[hub]\nmax_timeout_s = 4294967296", "hub.max_timeout_s is too large"},
      {"[hub]\nmax_script_bytes = 1\n[apps.paint]\n", "hub.max_script_bytes must be at least 1024"},
      {"[security]\nextra_write_roots = [\"rel\", \"\"]",
       "security.extra_write_roots must be a list of non-empty strings"},
      {"[security]\nextra_write_roots = [\"/a\", \"rel\"]",
       "security.extra_write_roots entries must be absolute paths"},
      {"[security]\nextra_write_roots = [\"/\"]", "ok"},
      {"[apps.paint]\nmode = \"bad\"\n[apps.gimp]\nport = 1", KNOWN},
      {"[apps.gimp]\nmode = \"TCP\"", "apps.gimp.mode must be one of: tcp, uno, cli"},
      {"[apps.gimp]\nmode = \"tcp \"", "apps.gimp.mode must be one of: tcp, uno, cli"},
      {"[apps.gimp]\nmode = \"cli\"", "ok"},
      {"[apps.gimp]\nport = 1023", "apps.gimp.port must be between 1024 and 65535"},
      {"[apps.gimp]\nport = 65536", "apps.gimp.port must be between 1024 and 65535"},
      {"[apps.gimp]\nport = -3", "apps.gimp.port must be between 1024 and 65535"},
      {"[apps.gimp]\nport = 65535\n[apps.krita]\nport = 1024", "ok"},
      {"[apps.gimp]\nuno_port = 1", "apps.gimp.uno_port must be between 1024 and 65535"},
      {"[apps.krita]\nport = 1\n[apps.gimp]\nbridge_port = 1", "apps.gimp.bridge_port must be between 1024 and 65535"},
      {"[apps.gimp]\nbridge_port = 1\nmode = \"x\"", "apps.gimp.mode must be one of: tcp, uno, cli"},
  };
  // Mode matching is exact: "TCP" and "tcp " are both refused. In extra_write_roots, the empty
  // entry is reported although "rel" comes first, so the non-empty rule is checked across the
  // whole list before the absolute-path rule.
  for (const auto& [text, error] : cases) EXPECT_EQ(validation_error(text), error) << text;
}

TEST(ValidateConfig, DefaultsAndWrittenValues) {
  const Config defaults = default_config();
  // Empty text, a bare [hub] and the defaults written out in full all validate to
  // default_config().
  auto same = [&](const std::string& text) { return *validate_config(*parse_raw_config(text)) == defaults; };
  EXPECT_TRUE(same(""));
  EXPECT_TRUE(same("[hub]"));
  EXPECT_TRUE(
      same("[hub]\nmax_script_bytes = 262144\nmax_output_bytes = 1048576\nmax_line_bytes = 8388608\n"
           "default_timeout_s = 30\nmax_timeout_s = 300"));

  // Only the written values change: krita alone is enabled and inkscape takes a port although its
  // default mode is cli. The others keep their defaults, and extra_write_roots keeps its order and
  // duplicates.
  auto config =
      validate_config(*parse_raw_config("[apps.krita]\nenabled = true\n[apps.inkscape]\nport = "
                                        "9400\n[security]\nextra_write_roots = [\"/b\", \"/a\", \"/b\"]"));
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(names_of(config->apps), names_of(defaults.apps));
  for (const auto& app : config->apps) EXPECT_EQ(app.enabled, app.name == "krita") << app.name;
  EXPECT_EQ(app_named(*config, "inkscape").port, 9400);
  EXPECT_EQ(app_named(*config, "gimp").port, 9301);
  EXPECT_EQ(app_named(*config, "libreoffice-writer").uno_port, 2002);
  EXPECT_EQ(app_named(*config, "libreoffice-writer").bridge_port, 9304);
  EXPECT_EQ(app_named(*config, "libreoffice-writer").mode, AppMode::Uno);
  EXPECT_EQ(config->security.extra_write_roots, (std::vector<std::string>{"/b", "/a", "/b"}));
}

// Every configuration holds one AppConfig per row of DEFAULT_APPS, in its
// order, and among them these applications with these defaults, in this order.
TEST(ValidateConfig, KnownApplicationsAndTheirDefaults) {
  const Config defaults = default_config();
  std::vector<std::string> rows;
  for (const DefaultApp& app : DEFAULT_APPS) rows.emplace_back(app.name);
  EXPECT_EQ(names_of(defaults.apps), rows);

  // Fields in order: name, port, uno_port, bridge_port, mode, enabled.
  const std::vector<AppConfig> expected = {
      {"gimp", 9301, std::nullopt, std::nullopt, AppMode::Tcp, false},
      {"krita", 9302, std::nullopt, std::nullopt, AppMode::Tcp, false},
      {"blender", 9303, std::nullopt, std::nullopt, AppMode::Tcp, false},
      {"inkscape", std::nullopt, std::nullopt, std::nullopt, AppMode::CommandLine, false},
      {"libreoffice-writer", std::nullopt, 2002, 9304, AppMode::Uno, false},
      {"libreoffice-calc", std::nullopt, 2002, 9304, AppMode::Uno, false},
      {"libreoffice-impress", std::nullopt, 2002, 9304, AppMode::Uno, false},
  };
  // Filtering to the listed names lets DEFAULT_APPS hold more applications, while these must keep
  // their values and relative order.
  std::vector<AppConfig> known;
  for (const AppConfig& app : defaults.apps) {
    if (std::ranges::find(expected, app.name, &AppConfig::name) != expected.end()) known.push_back(app);
  }
  EXPECT_EQ(known, expected);
}

}  // namespace
