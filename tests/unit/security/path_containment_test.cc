/*
 * Tests ensure_inside_root and resolve_real_path against a real tree of directories and symlinks
 * in a temporary directory. The fixture first resolves the temporary directory's own real path, so
 * every expected string is physical. It then creates "w", the usual root, and tests build more
 * directories and links beside it with mkdir and symlink. inside and refusal each call
 * ensure_inside_root once and return the accepted path or the refusal text, so each test compares
 * plain strings. The cases cover lexical forms, escapes, bad roots, link following with a physical
 * "..", the forty-link limit, and /proc and /dev/fd paths whose meaning depends on the calling
 * process.
 */
#include "security/paths/path_containment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace {

class PathContainment : public ::testing::Test {
 protected:
  // The base is resolved before anything else, because a temporary directory reached through a
  // symlink would otherwise make every expected path differ from what resolve_real_path returns.
  void SetUp() override {
    auto real = resolve_real_path(dir_.path());
    ASSERT_TRUE(real.has_value());
    base_ = *real;
    ASSERT_EQ(::mkdir(path("w").c_str(), 0700), 0);
  }

  // Joins with a single slash and does no normalising, so path("w") + "/x" and path("w/x") give
  // the same text.
  std::string path(const std::string& relative) const { return base_ + "/" + relative; }
  // The target is passed to symlink as written, so a relative target is resolved later from the
  // link's own directory, not from base_.
  void link(const std::string& target, const std::string& relative) const {
    ASSERT_EQ(::symlink(target.c_str(), path(relative).c_str()), 0) << relative;
  }

  // gtest builds the streamed message only when the expectation fails, so error() is read only
  // when there is an error. value_or("") turns an unexpected refusal into a string mismatch as
  // well.
  std::string inside(const std::string& root, const std::string& candidate) const {
    auto result = ensure_inside_root(root, candidate);
    EXPECT_TRUE(result.has_value()) << result.error().text();
    return result.value_or("");
  }
  // Returns "" when the call succeeds, so the caller's comparison against the refusal text also
  // fails.
  std::string refusal(const std::string& root, const std::string& candidate) const {
    auto result = ensure_inside_root(root, candidate);
    EXPECT_FALSE(result.has_value()) << *result;
    return result ? "" : result.error().text();
  }

  TempDir dir_;
  std::string base_;
};

// What these name depends on the process that uses the path, so no root
// holds them, not even "/", and neither does a link that leads through them.
TEST_F(PathContainment, OwnProcessPathsAreOutsideEveryRoot) {
  // w/me points at /proc/self, so path("w/me/fd/1") reaches a process-dependent path only through
  // a link.
  link("/proc/self", "w/me");
  // The numeric /proc/<pid> form names the same process as /proc/self and must be refused the same
  // way.
  const std::string own = "/proc/" + std::to_string(::getpid());
  for (const std::string& candidate :
       {std::string("/proc/self/fd/1"), std::string("/proc/thread-self/x"), std::string("/dev/fd/1"), own + "/x",
        std::string("/proc/self/../1"), path("w/me/fd/1")}) {
    EXPECT_FALSE(ensure_inside_root("/", candidate).has_value()) << candidate;
    EXPECT_FALSE(resolve_real_path(candidate).has_value()) << candidate;
  }
  // A relative candidate is joined to the root w and then follows the w/me link into /proc/self,
  // so it is refused even under its own root.
  EXPECT_FALSE(ensure_inside_root(path("w"), "me/fd/1").has_value());
  // /proc/cpuinfo does not depend on the caller, so the "/" root accepts it unchanged.
  EXPECT_EQ(inside("/", "/proc/cpuinfo"), "/proc/cpuinfo");
}

}  // namespace

TEST_F(PathContainment, AcceptsTheRootAndPathsBelowIt) {
  const std::string w = path("w");
  EXPECT_EQ(inside(w, w), w);
  // Repeated slashes on the root and "/./" on the candidate both collapse, giving w exactly.
  EXPECT_EQ(inside(w + "//", w + "/./"), w);
  // Components that do not exist yet are accepted, because the result is a place to create.
  EXPECT_EQ(inside(w, w + "/new/file.txt"), w + "/new/file.txt");
  EXPECT_EQ(inside(w, "out/a.png"), w + "/out/a.png");
  // An empty candidate names the root itself.
  EXPECT_EQ(inside(w, ""), w);
  EXPECT_EQ(inside(w, w + "/x/../y"), w + "/y");  // x does not exist
  EXPECT_EQ(inside("/", w + "/a"), w + "/a");
}

TEST_F(PathContainment, RefusesEscapesWithThePathAsGiven) {
  const std::string w = path("w");
  ASSERT_EQ(::mkdir(path("w2").c_str(), 0700), 0);
  // Containment is checked by whole components. base/w2/x begins with the characters of base/w but
  // lies in a sibling directory, so it is refused.
  EXPECT_EQ(refusal(w, path("w2") + "/x"), "path escapes " + w + ": " + path("w2") + "/x");
  EXPECT_EQ(refusal(w, w + "/../etc/passwd"), "path escapes " + w + ": " + w + "/../etc/passwd");
  // The message repeats the candidate as given ("../x"), not joined to the root or resolved.
  EXPECT_EQ(refusal(w, "../x"), "path escapes " + w + ": ../x");
  EXPECT_EQ(refusal(w, "/"), "path escapes " + w + ": /");
}

TEST_F(PathContainment, RefusesARelativeOrEmptyRoot) {
  // An empty or relative root is refused with "invalid path: " followed by the root. The candidate
  // is not examined.
  EXPECT_EQ(refusal("", "/x"), "invalid path: ");
  EXPECT_EQ(refusal("w", "/x"), "invalid path: w");
  // The length argument keeps the embedded NUL in the string, and the NUL makes the candidate
  // itself invalid rather than an escape.
  EXPECT_EQ(refusal(path("w"), path("w") + std::string("/a\0b", 4)),
            "invalid path: " + path("w") + std::string("/a\0b", 4));
}

TEST_F(PathContainment, FollowsLinks) {
  const std::string w = path("w");
  ASSERT_EQ(::mkdir(path("etc").c_str(), 0700), 0);
  link(path("etc"), "w/out");
  // w/out resolves to base/etc, outside w. The message still shows the path through the link, not
  // its target.
  EXPECT_EQ(refusal(w, w + "/out/passwd"), "path escapes " + w + ": " + w + "/out/passwd");
  link("sub", "w/l");  // relative target, resolved in the link's directory
  // The target "sub" does not exist, yet the link is still followed: w/l/x becomes w/sub/x.
  EXPECT_EQ(inside(w, w + "/l/x"), w + "/sub/x");

  // A root that is a link is resolved first.
  link(w, "alias");
  // The root alias is resolved to w before comparing, so w/x counts as inside it.
  EXPECT_EQ(inside(path("alias"), w + "/x"), w + "/x");
}

TEST_F(PathContainment, DotDotAfterALinkIsThePhysicalParent) {
  ASSERT_EQ(::mkdir(path("srv").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(path("srv/w").c_str(), 0700), 0);
  // v points to srv/w, and the link srv/w/a points to "../b". Resolving v/a goes through srv/w, so
  // ".." climbs to srv and the result is srv/b. A lexical collapse of v/a/../b would give base/b
  // instead.
  link(path("srv/w"), "v");
  link("../b", "srv/w/a");
  auto resolved = resolve_real_path(path("v/a"));
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(*resolved, path("srv/b"));
  // ".." above the root stays at the root.
  EXPECT_EQ(*resolve_real_path("/../.."), "/");
}

TEST_F(PathContainment, FollowsAtMostFortyLinks) {
  // l0 -> l1 -> ... -> l39 -> w: forty links.
  for (int i = 0; i < 40; ++i) {
    // Each link holds the absolute path of the next one, and l39 holds w, so resolving l0/f
    // follows exactly forty links.
    link(i == 39 ? path("w") : path("l" + std::to_string(i + 1)), "l" + std::to_string(i));
  }
  EXPECT_EQ(inside(path("w"), path("l0") + "/f"), path("w") + "/f");
  // l_extra adds one more hop in front of the chain, making forty-one, and that is refused as an
  // invalid path rather than an escape.
  link(path("l0"), "l_extra");  // forty-one
  EXPECT_EQ(refusal(path("w"), path("l_extra") + "/f"), "invalid path: " + path("l_extra") + "/f");

  // A two-link cycle never ends, so it hits the same limit and is refused with the same message.
  link("loop_b", "loop_a");
  link("loop_a", "loop_b");
  EXPECT_EQ(refusal(path("w"), path("loop_a")), "invalid path: " + path("loop_a"));
}

TEST_F(PathContainment, ReadsLongLinkTargets) {
  // The target is over 400 characters long and none of its directories exist. Its whole text must
  // come back unchanged.
  const std::string target = path("w") + "/" + std::string(200, 'd') + "/" + std::string(200, 'e');
  link(target, "long");
  EXPECT_EQ(inside(path("w"), path("long")), target);
}
