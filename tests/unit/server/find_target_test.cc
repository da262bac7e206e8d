/*
 * Checks that a call's target is matched exactly against the active application names, that a miss
 * lists those names sorted by bytes, and that each application's work directory is made as
 * work/<app> under the runtime directory, both levels with mode 0700.
 */
#include "server/find_target.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "server/work_dir.h"
#include "support/temp_dir.h"

TEST(FindTarget, MatchesExactNamesOnly) {
  const std::vector<std::string> active{"krita", "gimp", "blender"};
  EXPECT_TRUE(find_target(active, "gimp").has_value());
  // Case, a trailing space and prefixes all miss, and "hub" is not an application here.
  for (std::string_view miss : {"hub", "", "Gimp", "gimp ", "inkscape", "gim"}) {
    auto result = find_target(active, miss);
    ASSERT_FALSE(result.has_value()) << miss;
    EXPECT_EQ(result.error().text(), "unknown or inactive target_app; active applications: blender, gimp, krita");
  }
}

TEST(FindTarget, SaysNoneWithoutActiveApplications) {
  auto result = find_target({}, "gimp");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "unknown or inactive target_app; active applications: none");
}

TEST(FindTarget, SortsNamesByBytes) {
  // Byte order puts "Zed" first because upper-case ASCII sorts before lower-case, and puts a name
  // before any longer name it prefixes.
  auto result = find_target({"libreoffice-writer", "libreoffice", "Zed", "libreoffice-calc"}, "x");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(),
            "unknown or inactive target_app; active applications: Zed, libreoffice, libreoffice-calc, "
            "libreoffice-writer");
}

TEST(PrepareWorkDir, CreatesPrivateDirectories) {
  TempDir runtime;
  auto dir = prepare_work_dir(runtime.path(), "gimp");
  ASSERT_TRUE(dir.has_value()) << dir.error();
  EXPECT_EQ(*dir, runtime / "work/gimp");
  EXPECT_EQ(file_mode(runtime / "work"), 0700u);
  EXPECT_EQ(file_mode(runtime / "work/gimp"), 0700u);
  EXPECT_EQ(prepare_work_dir(runtime.path(), "gimp"), dir);  // an existing private one is fine
}

TEST(PrepareWorkDir, RefusesALooseDirectoryWithoutRepairingIt) {
  TempDir runtime;
  ASSERT_EQ(::mkdir((runtime / "work").c_str(), 0700), 0);
  // chmod sets 0755 whatever the process umask, which mkdir's mode would be masked by.
  ASSERT_EQ(::chmod((runtime / "work").c_str(), 0755), 0);
  auto dir = prepare_work_dir(runtime.path(), "gimp");
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error(),
            "cannot prepare the work directory: " + runtime / "work" + " has mode 0755; expected 0700 (chmod 700)");
  EXPECT_EQ(file_mode(runtime / "work"), 0755u);
}
