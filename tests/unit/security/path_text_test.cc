// The text functions of path folding against what Python's posixpath gives.
#include "security/tables/path_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An absolute part drops every earlier part, as "/etc" does after "/w". An empty last part leaves
// a trailing slash, and an empty first part adds nothing.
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

// The result is everything before the last slash, with its trailing slashes removed unless it is
// all slashes. So "//a" gives "//", and "///a//" keeps its three leading slashes in "///a".
TEST(PathText, DirnameTextFollowsPosixpathDirname) {
  const std::pair<std::string, std::string> cases[] = {
      {"/a/b", "/a"}, {"/a/b/", "/a/b"}, {"/a", "/"}, {"a", ""},
      {"//a", "//"},  {"a//b", "a"},     {"", ""},    {"///a//", "///a"},
  };
  for (const auto& [text, dirname] : cases) EXPECT_EQ(dirname_text(text), dirname) << text;
}

// Exactly two leading slashes are kept and three or more collapse to one. ".." above the root is
// dropped, but at the start of a relative path it is kept, as in "a/../.." giving "..". The empty
// text becomes ".".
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

// Unlike dirname, "." components, repeated slashes and a trailing slash are dropped before the
// last component is removed, while ".." stays as a literal component. So "/w/../x/" gives "/w/..",
// and ".." gives ".".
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

// Only "~" or a leading "~/" expands, and only with a known home. Trailing slashes of the home are
// dropped, and an empty home behaves as "/". "~bob" with no lookup, a "~" after the start, and a
// missing home all leave the text unchanged.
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
  // Records each user name asked for, so the test can check that the lookup is used only for a
  // leading "~name". "bob"'s home carries a trailing slash, which must not appear in the result.
  const UserHomeLookup lookup = [&asked](std::string_view user) -> std::optional<std::string> {
    asked.emplace_back(user);
    if (user == "bob") return "/srv/bob/";
    if (user == "rooted") return "/";
    return std::nullopt;
  };
  EXPECT_EQ(expand_home(home, "~bob/x", lookup), "/srv/bob/x");
  EXPECT_EQ(expand_home(home, "~bob", lookup), "/srv/bob");
  // Only the home's trailing slash is removed. The double slash after the name is part of the rest
  // of the text and stays.
  EXPECT_EQ(expand_home(std::nullopt, "~bob//x", lookup), "/srv/bob//x");
  EXPECT_EQ(expand_home(home, "~rooted", lookup), "/");
  EXPECT_EQ(expand_home(home, "~rooted/x", lookup), "/x");
  EXPECT_EQ(expand_home(home, "~nobody/x", lookup), "~nobody/x");
  EXPECT_EQ(expand_home(home, "~/x", lookup), "/home/u/x");
  EXPECT_EQ(expand_home(home, "a/~bob", lookup), "a/~bob");
  // bob is asked three times and rooted twice, once per expansion. "~/x" uses the given home and
  // "a/~bob" does not start with "~", so neither reaches the lookup.
  EXPECT_EQ(asked, (std::vector<std::string>{"bob", "bob", "bob", "rooted", "rooted", "nobody"}));
}

// One pathlib computation: the function, its two arguments and what Python
// gives (none: it raises).
template <typename Argument>
struct PathlibCase {
  // Takes the path text and one argument and returns the path text pathlib would give, or nullopt
  // where Python raises.
  std::optional<std::string> (*compute)(std::string_view, Argument);
  std::string_view text;
  Argument argument;
  std::optional<std::string> expected;
};

// Streaming test.argument into the failure message needs operator<< for Argument, which
// std::int64_t and std::string_view both have.
template <typename Argument>
void expect_pathlib(const std::vector<PathlibCase<Argument>>& cases) {
  for (const PathlibCase<Argument>& test : cases) {
    EXPECT_EQ(test.compute(test.text, test.argument), test.expected) << test.text << " " << test.argument;
  }
}

// Index 0 is the nearest parent, and negative indexes count from the outermost. "/a/b/c" has three
// parents, so 3 and -4 are out of range, and "/" and "." have none.
TEST(PathText, PathlibParentsAsPythonGivesThem) {
  const auto parents = pathlib_parents_text;
  expect_pathlib<std::int64_t>({
      {parents, "/a/b/c", 0, "/a/b"},
      {parents, "/a/b/c", 2, "/"},
      {parents, "/a/b/c", -1, "/"},
      {parents, "a/b", 1, "."},
      {parents, "a/b", -1, "."},
      {parents, "//a/b", 0, "//a"},
      {parents, "/a/b/c", 3, std::nullopt},
      {parents, "/a/b/c", -4, std::nullopt},
      {parents, "/", 0, std::nullopt},
      {parents, ".", 0, std::nullopt},
  });
}

// with_name refuses an empty name, ".", a name holding a separator, and a path whose own name is
// empty, such as "/", while ".." is accepted. with_stem replaces all but the last suffix, so
// "b.tar.gz" becomes "c.gz", and ".bashrc" counts as a stem with no suffix. with_suffix requires a
// leading dot and no separator and refuses "." alone, while "" removes the suffix.
TEST(PathText, PathlibRenamingAsPythonDoes) {
  const auto name = pathlib_with_name_text;
  const auto stem = pathlib_with_stem_text;
  const auto suffix = pathlib_with_suffix_text;
  expect_pathlib<std::string_view>({
      {name, "/a/b.txt", "c.png", "/a/c.png"},
      {name, "/a/b", "..", "/a/.."},
      {name, "/", "x", std::nullopt},
      {name, "/a/b", ".", std::nullopt},
      {name, "/a/b", "x/y", std::nullopt},
      {name, "/a/b", "", std::nullopt},
      {stem, "/a/b.tar.gz", "c", "/a/c.gz"},
      {stem, "/a/.bashrc", "x", "/a/x"},
      {stem, "/a/b.", "c", "/a/c"},
      {stem, "/a/b", "", std::nullopt},
      {suffix, "/a/b.txt", ".png", "/a/b.png"},
      {suffix, "/a/b.txt", "", "/a/b"},
      {suffix, "/a/.bash", ".rc", "/a/.bash.rc"},
      {suffix, "/a/b", "png", std::nullopt},
      {suffix, "/a/b", ".", std::nullopt},
      {suffix, "/a/b.x", ".y/z", std::nullopt},
      {suffix, "/", ".x", std::nullopt},
  });
}

}  // namespace
