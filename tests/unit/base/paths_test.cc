/*
 * Checks that path_components splits a path on slashes, dropping empty and single-dot parts while
 * keeping "..", other dot-led names and raw bytes, including an embedded NUL.
 */
#include "base/paths.h"

#include <gtest/gtest.h>

namespace {

using Parts = std::vector<std::string_view>;

TEST(PathComponents, DropsEmptyAndDotPartsAndKeepsDotDot) {
  const std::pair<std::string_view, Parts> cases[] = {
      {"", {}},
      {"/", {}},
      {"//./.", {}},
      {"/a/b", {"a", "b"}},
      {"a//b/", {"a", "b"}},
      {"/a/./../b", {"a", "..", "b"}},
      {"/.a/..b/...", {".a", "..b", "..."}},
      {std::string_view("/a\0b/\xff", 6), {std::string_view("a\0b", 3), "\xff"}},
  };
  for (const auto& [path, parts] : cases) EXPECT_EQ(path_components(path), parts) << path;
}

}  // namespace
