/*
 * Tests resolve_base_dirs, which picks the configuration, state and optional runtime directories
 * from environment variables, and tests absolute_home_or_none. Each Case first unsets every name
 * in VARIABLES through ScopedEnv, then sets only its own, so the host environment cannot leak in.
 * The rows fix the precedence of QUILLMOTE_* over XDG_* over HOME, and that an empty value counts
 * as unset. They also fix that a relative override is an error while a relative XDG value is
 * ignored, and which error comes first when several apply.
 */
#include "config/base_dirs.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace {

using Env = std::map<std::string, std::optional<std::string>>;

// Every variable the resolver is tested against; clearing all of them before each case keeps the
// results independent of the machine running the test.
const char* const VARIABLES[] = {"QUILLMOTE_CONFIG_DIR",
                                 "QUILLMOTE_STATE_DIR",
                                 "QUILLMOTE_RUNTIME_DIR",
                                 "XDG_CONFIG_HOME",
                                 "XDG_STATE_HOME",
                                 "XDG_RUNTIME_DIR",
                                 "HOME"};

// The test branches on error, not on the directory fields: a non-empty error means resolution must
// fail with exactly that text, and the other fields are then ignored.
struct Case {
  const char* name;
  Env env;
  std::string config_dir;  // empty: an error is expected
  std::string state_dir;
  // nullopt when no absolute runtime directory is set. Unlike the other two directories it has no
  // HOME fallback, so its absence is never an error.
  std::optional<std::string> runtime_dir;
  std::string error;
};

class BaseDirsTest : public ::testing::TestWithParam<Case> {};

TEST_P(BaseDirsTest, ResolvesOrReports) {
  const Case& c = GetParam();
  ScopedEnv env;
  // Unsetting all names first means a case lists only what it needs, and an absent entry really is
  // unset for the resolver.
  for (const char* name : VARIABLES) env.set(name, std::nullopt);
  for (const auto& [name, value] : c.env) env.set(name, value);

  auto dirs = resolve_base_dirs();
  if (!c.error.empty()) {
    ASSERT_FALSE(dirs.has_value());
    EXPECT_EQ(dirs.error().text(), c.error);
    // Each failing row must be of the Environment kind, not just carry the right text.
    EXPECT_TRUE(dirs.error().is<ConfigError::Environment>());
    return;
  }
  ASSERT_TRUE(dirs.has_value()) << dirs.error().text();
  EXPECT_EQ(dirs->config_dir, c.config_dir);
  EXPECT_EQ(dirs->state_dir, c.state_dir);
  EXPECT_EQ(dirs->runtime_dir, c.runtime_dir);
}

// The lambda at the end turns each row's name into its test name, for example
// Environment/BaseDirsTest.ResolvesOrReports/home_fallbacks. Among the rows,
// trailing_slash_and_root shows that joining avoids a double slash: "/s/" gives "/s/quillmote-mcp"
// and "/" gives "/quillmote-mcp".
INSTANTIATE_TEST_SUITE_P(
    Environment, BaseDirsTest,
    ::testing::Values(
        Case{"home_fallbacks",
             {{"HOME", "/home/u"}},
             "/home/u/.config/quillmote-mcp",
             "/home/u/.local/state/quillmote-mcp",
             std::nullopt,
             ""},
        Case{"empty_override_is_unset",
             {{"HOME", "/h"}, {"QUILLMOTE_CONFIG_DIR", ""}},
             "/h/.config/quillmote-mcp",
             "/h/.local/state/quillmote-mcp",
             std::nullopt,
             ""},
        Case{"relative_override_wins_over_valid_standard",
             {{"HOME", "/h"}, {"QUILLMOTE_STATE_DIR", "relative/dir"}, {"XDG_STATE_HOME", "/s"}},
             "",
             "",
             std::nullopt,
             "QUILLMOTE_STATE_DIR must be an absolute path"},
        Case{"relative_standard_ignored",
             {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "relative"}},
             "/home/u/.config/quillmote-mcp",
             "/home/u/.local/state/quillmote-mcp",
             std::nullopt,
             ""},
        Case{"no_home_needed",
             {{"XDG_CONFIG_HOME", "/c"}, {"QUILLMOTE_STATE_DIR", "/s"}},
             "/c/quillmote-mcp",
             "/s/quillmote-mcp",
             std::nullopt,
             ""},
        Case{"no_home", {}, "", "", std::nullopt, "cannot determine the home directory"},
        Case{"relative_home", {{"HOME", "home"}}, "", "", std::nullopt, "the home directory must be an absolute path"},
        Case{"override_error_before_home_error",
             {{"QUILLMOTE_CONFIG_DIR", "x"}},
             "",
             "",
             std::nullopt,
             "QUILLMOTE_CONFIG_DIR must be an absolute path"},
        Case{"relative_runtime_override_after_others",
             {{"HOME", "/h"}, {"QUILLMOTE_RUNTIME_DIR", "rel"}, {"XDG_RUNTIME_DIR", "/run/user/1"}},
             "",
             "",
             std::nullopt,
             "QUILLMOTE_RUNTIME_DIR must be an absolute path"},
        Case{"runtime_from_xdg",
             {{"HOME", "/h"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}},
             "/h/.config/quillmote-mcp",
             "/h/.local/state/quillmote-mcp",
             "/run/user/1000/quillmote-mcp",
             ""},
        Case{"relative_xdg_runtime_means_none",
             {{"HOME", "/h"}, {"XDG_RUNTIME_DIR", "run"}},
             "/h/.config/quillmote-mcp",
             "/h/.local/state/quillmote-mcp",
             std::nullopt,
             ""},
        Case{"trailing_slash_and_root",
             {{"HOME", "/h"}, {"XDG_STATE_HOME", "/s/"}, {"XDG_CONFIG_HOME", "/"}},
             "/quillmote-mcp",
             "/s/quillmote-mcp",
             std::nullopt,
             ""},
        Case{"bytes_kept",
             {{"QUILLMOTE_CONFIG_DIR", "/c\xff"}, {"QUILLMOTE_STATE_DIR", "/s"}},
             "/c\xff/quillmote-mcp",
             "/s/quillmote-mcp",
             std::nullopt,
             ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Only an absolute HOME is returned; a relative, empty or unset HOME all give nullopt.
TEST(AbsoluteHomeOrNone, OnlyAbsoluteHome) {
  ScopedEnv env;
  env.set("HOME", "/home/u");
  EXPECT_EQ(absolute_home_or_none(), "/home/u");
  env.set("HOME", "relative");
  EXPECT_EQ(absolute_home_or_none(), std::nullopt);
  env.set("HOME", "");
  EXPECT_EQ(absolute_home_or_none(), std::nullopt);
  env.set("HOME", std::nullopt);
  EXPECT_EQ(absolute_home_or_none(), std::nullopt);
}

}  // namespace
