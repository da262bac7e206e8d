/*
 * Tests for the captures directory. They cover purging old and surplus screenshots, building
 * capture file names, accepting a screenshot path a module reports, and narrowing a capture file's
 * mode. The fixture creates runtime/captures with mode 0700 and backdates files relative to a
 * fixed NOW, so the purge's age and count rules can be set up exactly. `accept_screenshot` returns
 * the resolved path or nullopt, appending a "screenshot refused" warning, and the tests check
 * which entries it removes and which it leaves.
 */
#include "server/captures.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <filesystem>

#include "base/utf8.h"
#include "server/captures_screenshot.h"
#include "support/temp_dir.h"

namespace {

// The purge is given this as the current time; every file age in these tests is measured from it.
constexpr std::int64_t NOW = 1700000000;

class CapturesTest : public ::testing::Test {
 protected:
  // Created 0700 because the purge refuses a directory with a looser mode.
  void SetUp() override { ASSERT_EQ(::mkdir(dir().c_str(), 0700), 0); }

  std::string dir() const { return runtime_ / "captures"; }
  std::string file(const std::string& name) const { return dir() + "/" + name; }

  // A capture file with the given modification time.
  void make(const std::string& name, std::int64_t seconds, long nanoseconds = 0) const {
    runtime_.write("captures/" + name, "png");
    // Sets both the access and the modification time; AT_SYMLINK_NOFOLLOW makes a link get its own
    // times rather than its target's.
    const timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds},
                               {static_cast<time_t>(seconds), nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file(name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

  // Sorted, since directory order is unspecified and the tests compare whole listings.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  void purge() const {
    // Passes the current user as the owner the purge checks against.
    auto purged = purge_captures_dir(dir(), WallTime{NOW, 0}, ::geteuid());
    ASSERT_TRUE(purged.has_value()) << purged.error().text();
  }

  TempDir runtime_;
};

}  // namespace

TEST_F(CapturesTest, PurgeKeepsTheFiftyNewest) {
  std::vector<std::string> expected;
  // All sixty files are under a minute old, so only the count rule applies, and it drops the ten
  // oldest, gimp-00 to gimp-09.
  for (int i = 0; i < 60; ++i) {
    const std::string name = fmt::format("gimp-{:02}.png", i);
    make(name, NOW - 60 + i);
    if (i >= 10) expected.push_back(name);
  }
  purge();
  EXPECT_EQ(listing(), expected);
}

// A file exactly 3600 seconds old stays, and a file dated after NOW stays. The dangling link, aged
// 4000 seconds by its own time, is removed like a file.
TEST_F(CapturesTest, PurgeRemovesFilesOlderThanAnHour) {
  make("exact.png", NOW - 3600);
  make("older.png", NOW - 3601, 999000000);  // 3600.001 seconds old
  make("future.png", NOW + 100);
  ::symlink("/nonexistent", file("old-link").c_str());
  const timespec old[2] = {{NOW - 4000, 0}, {NOW - 4000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file("old-link").c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
  purge();
  EXPECT_EQ(listing(), (std::vector<std::string>{"exact.png", "future.png"}));
}

// Fifty files stay within the count limit, so the only candidate is the subdirectory. It is older
// than an hour, yet it stays and is not counted: 50 files plus it make 51 entries.
TEST_F(CapturesTest, PurgeLeavesDirectoriesAloneAndDoesNotCountThem) {
  for (int i = 0; i < 50; ++i) make(fmt::format("f{:02}.png", i), NOW - 100 + i);
  ASSERT_EQ(::mkdir(file("sub").c_str(), 0700), 0);
  const timespec old[2] = {{NOW - 9000, 0}, {NOW - 9000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file("sub").c_str(), old, 0), 0);
  purge();
  EXPECT_EQ(listing().size(), 51u);
  EXPECT_TRUE(std::filesystem::is_directory(file("sub")));
}

// A missing directory is no error, and the purge does not create it.
TEST_F(CapturesTest, PurgeOfAMissingDirectoryCreatesNothing) {
  ASSERT_EQ(::rmdir(dir().c_str()), 0);
  purge();
  EXPECT_FALSE(std::filesystem::exists(dir()));
}

// The mode is checked before any removal, so even a file older than an hour survives.
TEST_F(CapturesTest, PurgeRefusesALooseDirectoryAndRemovesNothing) {
  make("old.png", NOW - 9000);
  ASSERT_EQ(::chmod(dir().c_str(), 0755), 0);
  auto purged = purge_captures_dir(dir(), WallTime{NOW, 0}, ::geteuid());
  ASSERT_FALSE(purged.has_value());
  EXPECT_EQ(purged.error().text(), dir() + " has mode 0755; expected 0700 (chmod 700)");
  EXPECT_EQ(listing(), (std::vector<std::string>{"old.png"}));
}

// The name is app, "-", stamp, ".png" under the given directory. Refused are an empty app, a
// slash, "..", a leading dot, a space in the stamp and non-ASCII bytes, and each error shows the
// joined name through `display_path`.
TEST(MakeCapturePath, NamesFilesSafely) {
  EXPECT_EQ(make_capture_path("/run/c", "libreoffice-calc", "20240501T102030456Z"),
            "/run/c/libreoffice-calc-20240501T102030456Z.png");
  const struct {
    std::string_view app;
    std::string_view stamp;
  } refused[] = {{"", "1"}, {"a/b", "1"}, {"..", "1"}, {".hidden", "1"}, {"gimp", "1 2"}, {"g\xC3\xA4", "1"}};
  for (const auto& c : refused) {
    auto path = make_capture_path("/run/c", c.app, c.stamp);
    ASSERT_FALSE(path.has_value()) << c.app;
    EXPECT_EQ(path.error().text(),
              "invalid path: " + display_path(std::string(c.app) + "-" + std::string(c.stamp) + ".png"));
  }
}

// A 0644 file is narrowed to 0600, while a 0400 file keeps its mode. The doubled slash is resolved
// away in the path that comes back.
TEST_F(CapturesTest, AcceptsAPrivateFileAndNarrowsItsMode) {
  runtime_.write("captures/shot.png", "png", 0644);
  std::vector<std::string> warnings;
  EXPECT_EQ(accept_screenshot(dir(), warnings, file("shot.png")), file("shot.png"));
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(file_mode(file("shot.png")), 0600u);

  runtime_.write("captures/read-only.png", "png", 0400);
  EXPECT_EQ(accept_screenshot(dir(), warnings, dir() + "//read-only.png"), file("read-only.png"));
  EXPECT_EQ(file_mode(file("read-only.png")), 0400u);
}

// A path through a symlinked parent resolves into the captures directory, so it is accepted and
// returned in its resolved form.
TEST_F(CapturesTest, HandsOutTheResolvedPath) {
  runtime_.write("captures/shot.png", "png");
  ASSERT_EQ(::symlink(runtime_.path().c_str(), (runtime_ / "alias").c_str()), 0);
  std::vector<std::string> warnings;
  EXPECT_EQ(accept_screenshot(dir(), warnings, runtime_ / "alias/captures/shot.png"), file("shot.png"));
  EXPECT_TRUE(warnings.empty());
}

// A file of exactly `SCREENSHOT_MAX_BYTES` is accepted; one byte more is refused, a warning is
// added and the file is removed.
TEST_F(CapturesTest, AcceptsTheSizeLimitExactly) {
  runtime_.write("captures/big.png", "");
  ASSERT_EQ(::truncate(file("big.png").c_str(), SCREENSHOT_MAX_BYTES), 0);
  std::vector<std::string> warnings;
  EXPECT_EQ(accept_screenshot(dir(), warnings, file("big.png")), file("big.png"));

  ASSERT_EQ(::truncate(file("big.png").c_str(), SCREENSHOT_MAX_BYTES + 1), 0);
  EXPECT_EQ(accept_screenshot(dir(), warnings, file("big.png")), std::nullopt);
  EXPECT_EQ(warnings,
            std::vector<std::string>{"screenshot refused: " + file("big.png") + " is larger than 20971520 bytes"});
  EXPECT_FALSE(std::filesystem::exists(file("big.png")));
}

TEST_F(CapturesTest, RefusesAndRemovesWhatLiesDirectlyInTheDirectory) {
  const std::string outside = runtime_.write("secret.txt", "s");
  ASSERT_EQ(::symlink(outside.c_str(), file("link.png").c_str()), 0);
  ASSERT_EQ(::mkdir(file("sub").c_str(), 0700), 0);
  runtime_.write("captures/sub/deep.png", "", 0600);
  ASSERT_EQ(::truncate(file("sub/deep.png").c_str(), SCREENSHOT_MAX_BYTES + 1), 0);
  runtime_.write("captures/inner-link-target.png", "png");
  ASSERT_EQ(::symlink("inner-link-target.png", file("inner.png").c_str()), 0);

  // `survivor` is a file that must still exist after the refusal. Links directly in the directory
  // are removed but their targets are not, the subdirectory stays, and an oversized file inside it
  // stays because it does not lie directly in the directory.
  const struct {
    std::string reported;
    std::string warning;
    std::string survivor;  // "" when nothing is left to check
  } cases[] = {
      {"relative.png", "invalid path: relative.png", ""},
      {file("link.png"), "path escapes " + dir() + ": " + file("link.png"), outside},
      {file("inner.png"), "refusing to follow a symbolic link: " + file("inner.png"), file("inner-link-target.png")},
      {file("missing.png"), file("missing.png") + " does not exist", ""},
      {file("sub"), "not a regular file: " + file("sub"), file("sub")},
      {file("sub/deep.png"), file("sub/deep.png") + " is larger than 20971520 bytes", file("sub/deep.png")},
  };
  for (const auto& c : cases) {
    // The warning list starts non-empty to show that a refusal appends to it instead of replacing
    // it.
    std::vector<std::string> warnings{"module warning"};
    EXPECT_EQ(accept_screenshot(dir(), warnings, c.reported), std::nullopt) << c.reported;
    EXPECT_EQ(warnings, (std::vector<std::string>{"module warning", "screenshot refused: " + c.warning}));
    if (!c.survivor.empty()) {
      EXPECT_TRUE(std::filesystem::exists(c.survivor)) << c.survivor;
    }
  }
  // The links themselves, lying directly in the directory, are gone.
  EXPECT_FALSE(std::filesystem::is_symlink(file("link.png")));
  EXPECT_FALSE(std::filesystem::is_symlink(file("inner.png")));
}

TEST_F(CapturesTest, RefusesAFileOfAnotherUser) {
  // Only root can give a file to another owner, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  runtime_.write("captures/foreign.png", "png");
  ASSERT_EQ(::chown(file("foreign.png").c_str(), 12345, 12345), 0);
  std::vector<std::string> warnings;
  EXPECT_EQ(accept_screenshot(dir(), warnings, file("foreign.png")), std::nullopt);
  EXPECT_EQ(warnings, std::vector<std::string>{"screenshot refused: " + file("foreign.png") +
                                               " is not owned by the current user"});
  EXPECT_FALSE(std::filesystem::exists(file("foreign.png")));
}

TEST(RestrictCaptureMode, OnlyNarrowsLooseModes) {
  TempDir dir;
  const std::string path = dir.write("f.png", "x", 0640);
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The mode passed in is what decides: 0600 counts as private, so the file's real 0640 is left
  // alone, while passing 0640 makes it narrow the file to 0600.
  EXPECT_TRUE(restrict_capture_mode(fd, 0600, path).has_value());
  EXPECT_EQ(file_mode(path), 0640u);  // believed private: left alone
  EXPECT_TRUE(restrict_capture_mode(fd, 0640, path).has_value());
  EXPECT_EQ(file_mode(path), 0600u);
  ::close(fd);
  // An invalid descriptor fails, and the message includes the system error text and number.
  auto failed = restrict_capture_mode(-1, 0644, path);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "cannot restrict " + path + ": Bad file descriptor (os error 9)");
}
