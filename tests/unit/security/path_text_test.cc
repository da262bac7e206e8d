// The text functions of path folding against what Python's posixpath gives.
#include "security/path_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(PathText, JoinPathTextFollowsPosixpathJoin) {
  const struct {
    std::vector<std::string> parts;
    std::string joined;
  } cases[] = {
      {{"a", "b"}, "a/b"},
      {{"a/", "b"}, "a/b"},
      {{"a", "/b"}, "/b"},
      {{"a", ""}, "a/"},
      {{"", "b"}, "b"},
      {{"/w", "a", "b"}, "/w/a/b"},
      {{"/w", "/etc", "x"}, "/etc/x"},
      {{"only"}, "only"},
  };
  for (const auto& test : cases) EXPECT_EQ(join_path_text(test.parts), test.joined);
}

TEST(PathText, DirnameTextFollowsPosixpathDirname) {
  const std::pair<std::string, std::string> cases[] = {
      {"/a/b", "/a"}, {"/a/b/", "/a/b"}, {"/a", "/"}, {"a", ""},
      {"//a", "//"},  {"a//b", "a"},     {"", ""},    {"///a//", "///a"},
  };
  for (const auto& [text, dirname] : cases) EXPECT_EQ(dirname_text(text), dirname) << text;
}

TEST(PathText, NormalizePathTextFollowsPosixpathNormpath) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "."},
      {"/a/./b", "/a/b"},
      {"/a/../b", "/b"},
      {"/../a", "/a"},
      {"../a", "../a"},
      {"a/../..", ".."},
      {"//a/b", "//a/b"},
      {"///a", "/a"},
      {"/a/b/", "/a/b"},
      {"//", "//"},
      {"a/./../../b/..", ".."},
      {"/..//../x", "/x"},
      {"./", "."},
      {"a/b/../../../c/..", ".."},
  };
  for (const auto& [text, normalized] : cases) EXPECT_EQ(normalize_path_text(text), normalized) << text;
}

TEST(PathText, PathlibParentTextFollowsPathlib) {
  // PurePosixPath(text).parent of CPython 3.11.
  const std::pair<std::string, std::string> cases[] = {
      {"/w/x/", "/w"},
      {"/w/x", "/w"},
      {"/w/", "/"},
      {"/w", "/"},
      {"/", "/"},
      {"//", "//"},
      {"//a", "//"},
      {"//a/b/", "//a"},
      {"///a/b", "/a"},
      {"a", "."},
      {"a/b", "a"},
      {".", "."},
      {"", "."},
      {"a/./b/.", "a"},
      {"../..", ".."},
      {"..", "."},
      {"/w/../x/", "/w/.."},
      {"/w/x/.", "/w"},
      {"./a", "."},
      {"a//b", "a"},
  };
  for (const auto& [text, parent] : cases) EXPECT_EQ(pathlib_parent_text(text), parent) << text;
}

TEST(PathText, ExpandHomeOnlyForTheCurrentUser) {
  const std::optional<std::string_view> home = "/home/u";
  EXPECT_EQ(expand_home(home, "~"), "/home/u");
  EXPECT_EQ(expand_home(home, "~/x"), "/home/u/x");
  EXPECT_EQ(expand_home(home, "~bob/x"), "~bob/x");
  EXPECT_EQ(expand_home(home, "a/~/x"), "a/~/x");
  EXPECT_EQ(expand_home(std::nullopt, "~/x"), "~/x");
  EXPECT_EQ(expand_home("/home/u//", "~/x"), "/home/u/x");
  EXPECT_EQ(expand_home("/", "~"), "/");
  EXPECT_EQ(expand_home("/", "~/x"), "/x");
  EXPECT_EQ(expand_home("", "~"), "/");
}

TEST(PathText, ExpandHomeOfANamedUserAsPythonDoes) {
  const std::optional<std::string_view> home = "/home/u";
  std::vector<std::string> asked;
  const UserHomeLookup lookup = [&asked](std::string_view user) -> std::optional<std::string> {
    asked.emplace_back(user);
    if (user == "bob") return "/srv/bob/";
    if (user == "rooted") return "/";
    return std::nullopt;
  };
  EXPECT_EQ(expand_home(home, "~bob/x", lookup), "/srv/bob/x");
  EXPECT_EQ(expand_home(home, "~bob", lookup), "/srv/bob");
  EXPECT_EQ(expand_home(std::nullopt, "~bob//x", lookup), "/srv/bob//x");
  EXPECT_EQ(expand_home(home, "~rooted", lookup), "/");
  EXPECT_EQ(expand_home(home, "~rooted/x", lookup), "/x");
  EXPECT_EQ(expand_home(home, "~nobody/x", lookup), "~nobody/x");
  EXPECT_EQ(expand_home(home, "~/x", lookup), "/home/u/x");
  EXPECT_EQ(expand_home(home, "a/~bob", lookup), "a/~bob");
  EXPECT_EQ(asked, (std::vector<std::string>{"bob", "bob", "bob", "rooted", "rooted", "nobody"}));
}

TEST(PathText, PathlibParentsAsPythonGivesThem) {
  EXPECT_EQ(pathlib_parents_text("/a/b/c", 0), "/a/b");
  EXPECT_EQ(pathlib_parents_text("/a/b/c", 2), "/");
  EXPECT_EQ(pathlib_parents_text("/a/b/c", -1), "/");
  EXPECT_EQ(pathlib_parents_text("a/b", 1), ".");
  EXPECT_EQ(pathlib_parents_text("a/b", -1), ".");
  EXPECT_EQ(pathlib_parents_text("//a/b", 0), "//a");
  EXPECT_EQ(pathlib_parents_text("/a/b/c", 3), std::nullopt);
  EXPECT_EQ(pathlib_parents_text("/a/b/c", -4), std::nullopt);
  EXPECT_EQ(pathlib_parents_text("/", 0), std::nullopt);
  EXPECT_EQ(pathlib_parents_text(".", 0), std::nullopt);
}

TEST(PathText, PathlibRenamingAsPythonDoes) {
  EXPECT_EQ(pathlib_with_name_text("/a/b.txt", "c.png"), "/a/c.png");
  EXPECT_EQ(pathlib_with_name_text("/a/b", ".."), "/a/..");
  EXPECT_EQ(pathlib_with_name_text("/", "x"), std::nullopt);
  EXPECT_EQ(pathlib_with_name_text("/a/b", "."), std::nullopt);
  EXPECT_EQ(pathlib_with_name_text("/a/b", "x/y"), std::nullopt);
  EXPECT_EQ(pathlib_with_name_text("/a/b", ""), std::nullopt);
  EXPECT_EQ(pathlib_with_stem_text("/a/b.tar.gz", "c"), "/a/c.gz");
  EXPECT_EQ(pathlib_with_stem_text("/a/.bashrc", "x"), "/a/x");
  EXPECT_EQ(pathlib_with_stem_text("/a/b.", "c"), "/a/c");
  EXPECT_EQ(pathlib_with_stem_text("/a/b", ""), std::nullopt);
  EXPECT_EQ(pathlib_with_suffix_text("/a/b.txt", ".png"), "/a/b.png");
  EXPECT_EQ(pathlib_with_suffix_text("/a/b.txt", ""), "/a/b");
  EXPECT_EQ(pathlib_with_suffix_text("/a/.bash", ".rc"), "/a/.bash.rc");
  EXPECT_EQ(pathlib_with_suffix_text("/a/b", "png"), std::nullopt);
  EXPECT_EQ(pathlib_with_suffix_text("/a/b", "."), std::nullopt);
  EXPECT_EQ(pathlib_with_suffix_text("/a/b.x", ".y/z"), std::nullopt);
  EXPECT_EQ(pathlib_with_suffix_text("/", ".x"), std::nullopt);
}

}  // namespace
