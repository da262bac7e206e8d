/*
 * Covers creating, rotating and reading the token. write_token makes 64 lowercase hex characters
 * in a 0600 file under a 0700 directory, writing them through a hidden temporary in the same
 * directory that is then renamed into place. read_token accepts one 64-digit hex token followed by
 * optional newlines. A write seam, either ScopedSystemCalls or FaultySystemCalls, is swapped in to
 * inject failures or to see which file each write reaches.
 */
#include "config/token_file.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <filesystem>
#include <string>
#include <vector>

#include "support/faulty_system_calls.h"
#include "support/temp_dir.h"

namespace {

// Accepts only the characters 0-9 and a-f; an empty string also passes.
bool is_lower_hex(const std::string& text) { return text.find_first_not_of("0123456789abcdef") == std::string::npos; }

// Counts entries named like write_token's temporaries, .token. followed by .new, so tests can show
// that none was left behind.
int leftover_temporaries(const std::string& dir) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".token.") && name.ends_with(".new")) ++count;
  }
  return count;
}

TEST(WriteToken, CreatesPrivateDirectoryAndFile) {
  TempDir dir;
  const std::string path = dir / "conf/token";
  ASSERT_TRUE(write_token(path, false).has_value());
  const std::string token = read_file(path);
  EXPECT_EQ(token.size(), 64u);
  EXPECT_TRUE(is_lower_hex(token));
  EXPECT_EQ(file_mode(path), 0600u);
  EXPECT_EQ(file_mode(dir / "conf"), 0700u);

  // Writing a token has also set the core-file limit of this process to zero, both soft and hard,
  // which turns off core dumps from then on.
  struct rlimit core {};
  ::getrlimit(RLIMIT_CORE, &core);
  EXPECT_EQ(core.rlim_cur, 0u);
  EXPECT_EQ(core.rlim_max, 0u);
}

// Create mode refuses any existing entry, even a dangling link, with TokenExists, and the old file
// keeps its content.
TEST(WriteToken, CreateRefusesAnyExistingEntry) {
  TempDir dir;
  dir.write("token", "old");
  auto again = write_token(dir / "token", false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), dir / "token" + " already exists; use rotate to replace the token");
  EXPECT_EQ(read_file(dir / "token"), "old");

  ::symlink((dir / "elsewhere").c_str(), (dir / "link").c_str());
  auto link = write_token(dir / "link", false);
  ASSERT_FALSE(link);
  EXPECT_TRUE(link.error().is<HubError::TokenExists>());
}

TEST(WriteToken, ACreationCutShortLeavesNoTokenSoInitCanRunAgain) {
  // A full disk at the first write, after a part of the token, and another
  // failure of the device.
  const std::vector<FaultStep> failed_writes[] = {
      {FaultStep::fail(ENOSPC)},
      {FaultStep::limit(10), FaultStep::fail(ENOSPC)},
      {FaultStep::fail(EIO)},
  };
  for (const auto& script : failed_writes) {
    TempDir dir;
    const std::string path = dir / "conf/token";
    {
      const FaultySystemCalls faults(script);
      const auto created = write_token(path, false);
      ASSERT_FALSE(created.has_value());
      // The message is write_token's own wording for the path, followed by the text of the errno
      // from the failing step.
      EXPECT_EQ(created.error().text(),
                "cannot write the token file " + path + ": " + system_error_text(SystemError{script.back().error}));
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir / "conf")) << "a partial token or its temporary file was left";
    ASSERT_TRUE(write_token(path, false).has_value());
    EXPECT_TRUE(read_token(path, ::geteuid()).has_value());
    EXPECT_EQ(file_mode(path), 0600u);
  }
}

// The file each write goes to, by the name of its descriptor.
std::vector<std::string> written_files;

// Records which file the descriptor names by reading its /proc/self/fd link, then passes the write
// on unchanged.
ssize_t write_and_note_the_file(int fd, const void* bytes, std::size_t size) {
  written_files.push_back(std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd)));
  return ::write(fd, bytes, size);
}

TEST(WriteToken, WritesThroughAHiddenTemporaryBesideTheToken) {
  for (const bool rotate : {false, true}) {
    SCOPED_TRACE(rotate ? "rotate" : "create");
    TempDir dir;
    written_files.clear();
    const SystemCalls& kernel = kernel_system_calls();
    // The seam keeps a pointer to the calls, which must outlive it.
    const SystemCalls noting{kernel.read, write_and_note_the_file, kernel.writev, kernel.send, kernel.ftruncate};
    const ScopedSystemCalls seam(noting);
    ASSERT_TRUE(write_token(dir / "token", rotate).has_value());
    // Exactly one write happens, and it goes to the temporary, not to the token path. The parent
    // is compared with the canonical directory because the descriptor link shows the resolved
    // path.
    ASSERT_EQ(written_files.size(), 1u);
    const std::filesystem::path temporary = written_files[0];
    EXPECT_EQ(temporary.parent_path(), std::filesystem::canonical(dir.path()));
    const std::string name = temporary.filename();
    ASSERT_EQ(name.size(), std::string(".token.").size() + 16 + std::string(".new").size()) << name;
    EXPECT_TRUE(name.starts_with(".token.") && name.ends_with(".new")) << name;
    // Offset 7 skips ".token.", leaving the 16 random lowercase hex digits before ".new".
    EXPECT_TRUE(is_lower_hex(name.substr(7, 16))) << name;
    EXPECT_EQ(leftover_temporaries(dir.path()), 0);
  }
}

// Rotation replaces a symbolic link at the token path with a regular file and leaves the link's
// target alone. A second rotation draws a different token and leaves no temporary.
TEST(WriteToken, RotateReplacesLinkAndLeavesNoTemporary) {
  TempDir dir;
  const std::string target = dir.write("target", "keep");
  ::symlink(target.c_str(), (dir / "token").c_str());
  ASSERT_TRUE(write_token(dir / "token", true).has_value());
  const std::string first = read_file(dir / "token");
  EXPECT_EQ(read_file(target), "keep");
  struct stat status {};
  ::lstat((dir / "token").c_str(), &status);
  EXPECT_TRUE(S_ISREG(status.st_mode));

  ASSERT_TRUE(write_token(dir / "token", true).has_value());
  EXPECT_NE(read_file(dir / "token"), first);
  EXPECT_EQ(leftover_temporaries(dir.path()), 0);
}

TEST(WriteToken, FailedRenameRemovesTemporary) {
  TempDir dir;
  ::mkdir((dir / "token").c_str(), 0700);
  dir.write("token/inside", "x");  // a non-empty directory cannot be renamed over
  auto rotated = write_token(dir / "token", true);
  ASSERT_FALSE(rotated);
  // The error names the token path, not the temporary, and the temporary is deleted after the
  // failed rename.
  EXPECT_TRUE(rotated.error().text().starts_with("cannot write the token file " + dir / "token" + ": "));
  EXPECT_EQ(leftover_temporaries(dir.path()), 0);
}

// Any number of trailing LF characters is stripped and uppercase digits pass, but CR LF is
// invalid. The result is the first 64 characters as written, so uppercase is not folded to
// lowercase.
TEST(ReadToken, FormatRules) {
  TempDir dir;
  const std::string hex(64, 'a');
  const std::pair<std::string, bool> cases[] = {
      {hex, true},
      {hex + "\n", true},
      {hex + "\n\n\n", true},
      {std::string(64, 'F'), true},
      {hex + "\r\n", false},
      {std::string(63, 'a'), false},
      {std::string(65, 'a'), false},
      {std::string(63, 'a') + "g", false},
      {"", false},
  };
  for (const auto& [content, valid] : cases) {
    const std::string path = dir.write("token", content);
    auto token = read_token(path, ::geteuid());
    if (valid) {
      ASSERT_TRUE(token.has_value()) << content;
      EXPECT_EQ(*token, content.substr(0, 64));
    } else {
      ASSERT_FALSE(token.has_value()) << content;
      EXPECT_TRUE(token.error().is<HubError::TokenFormat>()) << content;
    }
  }
}

// A 4097-byte file is TooLarge and a 0640 file is WrongMode, so the private-file checks apply as
// well as the format rules.
TEST(ReadToken, RefusesLargeAndLooseFiles) {
  TempDir dir;
  EXPECT_TRUE(read_token(dir.write("large", std::string(4097, 'a')), ::geteuid()).error().is<HubError::TooLarge>());
  EXPECT_TRUE(
      read_token(dir.write("loose", std::string(64, 'a'), 0640), ::geteuid()).error().is<HubError::WrongMode>());
}

// random_hex(8) yields 16 characters, two per byte. Two draws that differ show the output is not
// fixed.
TEST(RandomHex, DrawsFreshLowerHex) {
  auto a = random_hex(8);
  auto b = random_hex(8);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 16u);
  EXPECT_TRUE(is_lower_hex(*a));
  EXPECT_NE(*a, *b);
}

}  // namespace
