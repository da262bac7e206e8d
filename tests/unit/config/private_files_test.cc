/*
 * Exercises the private-file helpers against a real temporary directory. It covers opening files
 * and directories without following symbolic links, checking kind, owner and mode, creating
 * missing directory chains, bounded reads, create-if-absent and replacement by a new regular file.
 * Ownership failures are provoked by passing geteuid() + 1 as the expected owner instead of
 * changing real ownership. A directory handle from open_private_dir lets later file operations
 * work inside that exact directory.
 */
#include "config/private_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "support/temp_dir.h"

namespace {

// A file with mode 0400 passes while 0640 fails with WrongMode. The 0644 file with a foreign owner
// reports NotOwned rather than WrongMode, which fixes the order of the checks, and a directory
// fails as NotRegularFile.
TEST(OpenPrivateFile, ChecksKindOwnerAndModeInOrder) {
  TempDir dir;
  const uid_t me = ::geteuid();
  EXPECT_TRUE(open_private_file(dir.write("ok", "x", 0600), OpenMode::Read, me).has_value());
  EXPECT_TRUE(open_private_file(dir.write("readonly", "x", 0400), OpenMode::Read, me).has_value());

  auto loose = open_private_file(dir.write("loose", "x", 0640), OpenMode::Read, me);
  ASSERT_FALSE(loose);
  EXPECT_EQ(loose.error().text(), dir / "loose" + " has mode 0640; expected 0600 (chmod 600)");

  auto other = open_private_file(dir.write("other", "x", 0644), OpenMode::Read, me + 1);
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().is<HubError::NotOwned>()) << "owner is checked before the mode";

  auto directory = open_private_file(dir.path(), OpenMode::Read, me);
  ASSERT_FALSE(directory);
  EXPECT_TRUE(directory.error().is<HubError::NotRegularFile>());
}

// A link to an existing file and a dangling link are both refused with SymlinkRefused on read.
// CreateNew reports AlreadyExists for either, since the link entry itself takes the name.
TEST(OpenNofollow, RefusesLinksPipesAndNul) {
  TempDir dir;
  const std::string target = dir.write("target", "x");
  ::symlink(target.c_str(), (dir / "link").c_str());
  ::symlink((dir / "missing").c_str(), (dir / "dangling").c_str());
  ::mkfifo((dir / "fifo").c_str(), 0600);

  for (const char* name : {"link", "dangling"}) {
    auto opened = open_nofollow(dir / name, OpenMode::Read);
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().is<HubError::SymlinkRefused>()) << name;
    auto created = open_nofollow(dir / name, OpenMode::CreateNew);
    ASSERT_FALSE(created);
    EXPECT_TRUE(created.error().is<HubError::AlreadyExists>()) << name;
  }
  // The open is non-blocking: a FIFO without a writer is refused at once.
  auto fifo = open_nofollow(dir / "fifo", OpenMode::Read);
  ASSERT_FALSE(fifo);
  EXPECT_TRUE(fifo.error().is<HubError::NotRegularFile>());

  auto missing = open_nofollow(dir / "missing", OpenMode::Read);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is<HubError::NotFound>());

  // The explicit length 4 keeps the NUL inside the string. Because such a path cannot be passed to
  // open, it is reported as an Io error with code 22 (EINVAL) for the operation open, not as
  // NotFound.
  auto nul = open_nofollow(dir.path() + std::string("/a\0b", 4), OpenMode::Read);
  ASSERT_FALSE(nul);
  ASSERT_TRUE(nul.error().is<HubError::Io>());
  EXPECT_EQ(std::get<HubError::Io>(nul.error().value).error.code, 22);
  EXPECT_EQ(std::get<HubError::Io>(nul.error().value).operation, "open");
}

// Append creates a missing file, and it creates that file with mode 0600.
TEST(OpenNofollow, AppendCreatesPrivateFile) {
  TempDir dir;
  ASSERT_TRUE(open_nofollow(dir / "new", OpenMode::Append).has_value());
  EXPECT_EQ(file_mode(dir / "new"), 0600u);
}

// Each missing component of the chain is created with mode 0700, including the intermediate b.
TEST(EnsurePrivateDir, CreatesMissingChainAndOnlyExaminesExisting) {
  TempDir dir;
  const uid_t me = ::geteuid();
  ASSERT_TRUE(ensure_private_dir(dir / "a/b/c", me).has_value());
  EXPECT_EQ(file_mode(dir / "a/b"), 0700u);
  EXPECT_EQ(file_mode(dir / "a/b/c"), 0700u);

  ::mkdir((dir / "open").c_str(), 0755);
  ::chmod((dir / "open").c_str(), 0755);
  // The chmod above sets the mode to exactly 0755 whatever the umask, so the message can be
  // matched literally. The loose directory is reported and left as it is.
  auto loose = ensure_private_dir(dir / "open", me);
  ASSERT_FALSE(loose);
  EXPECT_EQ(loose.error().text(), dir / "open" + " has mode 0755; expected 0700 (chmod 700)");
  EXPECT_EQ(file_mode(dir / "open"), 0755u) << "never repaired";

  ::symlink((dir / "a").c_str(), (dir / "link").c_str());
  // A symbolic link to a directory counts as NotDirectory, so the check does not follow links.
  auto link = ensure_private_dir(dir / "link", me);
  ASSERT_FALSE(link);
  EXPECT_TRUE(link.error().is<HubError::NotDirectory>());

  // The directory a already exists, so passing another uid shows that existing directories are
  // checked for ownership.
  auto other = ensure_private_dir(dir / "a", me + 1);
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().is<HubError::NotOwned>());
}

// The limit is inclusive: a 4096-byte file is read in full, and 4097 bytes fail with "is larger
// than 4096 bytes". An empty file yields an empty string.
TEST(ReadBounded, AcceptsLimitRefusesOneMore) {
  TempDir dir;
  const uid_t me = ::geteuid();
  EXPECT_EQ(read_bounded(dir.write("exact", std::string(4096, 'x')), 4096, me)->size(), 4096u);
  EXPECT_EQ(*read_bounded(dir.write("empty", ""), 4096, me), "");
  auto large = read_bounded(dir.write("large", std::string(4097, 'x')), 4096, me);
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().text(), dir / "large" + " is larger than 4096 bytes");
}

// A second call on an existing file succeeds without writing, so the file keeps "first". An
// existing file with a loose mode is an error instead; that error is a plain string here, so only
// a substring is checked.
TEST(CreatePrivateFileIfAbsent, KeepsExistingContent) {
  TempDir dir;
  ASSERT_TRUE(create_private_file_if_absent(dir / "f", "first").has_value());
  EXPECT_EQ(file_mode(dir / "f"), 0600u);
  ASSERT_TRUE(create_private_file_if_absent(dir / "f", "second").has_value());
  EXPECT_EQ(read_file(dir / "f"), "first");

  dir.write("loose", "x", 0644);
  auto loose = create_private_file_if_absent(dir / "loose", "y");
  ASSERT_FALSE(loose);
  EXPECT_NE(loose.error().find("has mode 0644"), std::string::npos);
}

// Replacing through a symbolic link swaps the link entry for a new regular file with mode 0600.
// The target keeps its content, and its mode of 0644 does not block the call.
TEST(ReplacePrivateFile, ReplacesLinkNotTarget) {
  TempDir dir;
  const std::string target = dir.write("target", "keep", 0644);
  ::symlink(target.c_str(), (dir / "link").c_str());
  ASSERT_TRUE(replace_private_file(dir / "link", "new").has_value());
  EXPECT_EQ(read_file(target), "keep");
  EXPECT_EQ(read_file(dir / "link"), "new");
  EXPECT_EQ(file_mode(dir / "link"), 0600u);
  struct stat status {};
  ::lstat((dir / "link").c_str(), &status);
  EXPECT_TRUE(S_ISREG(status.st_mode));

  ::mkdir((dir / "sub").c_str(), 0700);
  dir.write("sub/inside", "x");
  // A directory is refused with NotRegularFile rather than replaced, and the file inside it is
  // untouched.
  auto directory = replace_private_file(dir / "sub", "x");
  ASSERT_FALSE(directory);
  EXPECT_TRUE(directory.error().is<HubError::NotRegularFile>());
  EXPECT_EQ(read_file(dir / "sub/inside"), "x");
}

// A link, a plain file and a missing entry each get their own error. The handle keeps the path it
// was given, and later messages use that path.
TEST(OpenPrivateDir, RefusesALinkAndALooseDirectory) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "private").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir / "loose").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((dir / "private").c_str(), (dir / "link").c_str()), 0);
  const uid_t me = ::geteuid();
  auto opened = open_private_dir(dir / "private", me);
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  EXPECT_EQ(opened->path, dir / "private");
  EXPECT_TRUE(open_private_dir(dir / "link", me).error().is<HubError::NotDirectory>());
  EXPECT_TRUE(open_private_dir(dir.write("file", "x"), me).error().is<HubError::NotDirectory>());
  EXPECT_TRUE(open_private_dir(dir / "missing", me).error().is<HubError::NotFound>());
  EXPECT_EQ(open_private_dir(dir / "loose", me).error().text(),
            dir / "loose" + " has mode 0755; expected 0700 (chmod 700)");
  EXPECT_TRUE(open_private_dir(dir / "private", me + 1).error().is<HubError::NotOwned>());
}

// After opening, the directory is renamed and a link to another directory is put at its old name.
// Files created and replaced through the handle still land in the renamed directory, so the handle
// refers to the opened directory and does not resolve the path again.
TEST(OpenPrivateDir, FilesStayInTheOpenedDirectoryWhenAnotherTakesItsPlace) {
  TempDir dir;
  TempDir elsewhere;
  ASSERT_EQ(::mkdir((dir / "work").c_str(), 0700), 0);
  auto opened = open_private_dir(dir / "work", ::geteuid());
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  ASSERT_EQ(::rename((dir / "work").c_str(), (dir / "moved").c_str()), 0);
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), (dir / "work").c_str()), 0);

  ASSERT_TRUE(create_private_file_if_absent(*opened, "created", "one").has_value());
  ASSERT_TRUE(replace_private_file(*opened, "replaced", "two").has_value());
  EXPECT_EQ(read_file(dir / "moved/created"), "one");
  EXPECT_EQ(read_file(dir / "moved/replaced"), "two");
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "created"));
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "replaced"));
  // Messages name the file by the directory's path.
  elsewhere.write("loose", "x", 0644);
  ::symlink((elsewhere / "loose").c_str(), (dir / "moved/loose").c_str());
  // The symbolic link inside the moved directory is refused. The message joins the handle's
  // original path with the name, even though that path now leads elsewhere.
  EXPECT_EQ(create_private_file_if_absent(*opened, "loose", "x").error(),
            HubError(HubError::SymlinkRefused{dir / "work/loose"}).text());
}

// The missing parent is created with mode 0700 and the file is created empty with mode 0600. The
// root has no parent, so it is refused as an invalid path.
TEST(ProbeAppendFile, CreatesParentAndEmptyFile) {
  TempDir dir;
  ASSERT_TRUE(probe_append_file(dir / "state/audit.jsonl").has_value());
  EXPECT_EQ(file_mode(dir / "state"), 0700u);
  EXPECT_EQ(file_mode(dir / "state/audit.jsonl"), 0600u);
  EXPECT_EQ(read_file(dir / "state/audit.jsonl"), "");
  EXPECT_EQ(probe_append_file("/").error(), "invalid path: /");
}

// A trailing slash is ignored, the root and the empty string have no parent, and a bare relative
// name has an empty parent. join_path adds a slash only when the base does not already end in one.
TEST(PathParent, FollowsTheUsualRule) {
  EXPECT_EQ(path_parent("/a/b"), "/a");
  EXPECT_EQ(path_parent("/a/b/"), "/a");
  EXPECT_EQ(path_parent("/a"), "/");
  EXPECT_EQ(path_parent("a"), "");
  EXPECT_EQ(path_parent("/"), std::nullopt);
  EXPECT_EQ(path_parent(""), std::nullopt);
  EXPECT_EQ(join_path("/x/", "y"), "/x/y");
  EXPECT_EQ(join_path("/x", "y"), "/x/y");
}

}  // namespace
