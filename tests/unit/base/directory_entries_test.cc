/*
 * Tests DirectoryEntries through the list helper, which reads every name of an open directory into
 * a set until next() reports the end or an error.
 */
#include "base/directory_entries.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/unique_fd.h"
#include "support/temp_dir.h"

namespace {

std::expected<std::set<std::string>, SystemError> list(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  DirectoryEntries entries(fd.get());
  std::set<std::string> names;
  for (;;) {
    auto name = entries.next();
    if (!name) return std::unexpected(name.error());
    // An empty optional marks the end of the listing, while an error ends the loop early.
    if (!*name) return names;
    // The view ends in a NUL byte, so it can be handed to the C calls.
    EXPECT_EQ((*name)->data()[(*name)->size()], '\0');
    names.insert(std::string(**name));
  }
}

}  // namespace

TEST(DirectoryEntries, GivesEveryNameButTheDotEntries) {
  TempDir dir;
  // A fresh directory lists as empty, so the dot entries are never returned.
  EXPECT_EQ(list(dir.path()), (std::set<std::string>{}));
  dir.write("a", "");
  dir.write(".hidden", "");
  ::mkdir((dir / "sub").c_str(), 0700);
  EXPECT_EQ(list(dir.path()), (std::set<std::string>{"a", ".hidden", "sub"}));
}

TEST(DirectoryEntries, ReadsListingsLargerThanItsBuffer) {
  TempDir dir;
  std::set<std::string> written;
  // About 200 bytes a record: far more than one buffer's worth.
  for (int i = 0; i < 600; ++i) {
    // The index prefix keeps all 600 names distinct.
    const std::string name = std::to_string(i) + "-" + std::string(180, 'n');
    dir.write(name, "");
    written.insert(name);
  }
  EXPECT_EQ(list(dir.path()), written);
}

TEST(DirectoryEntries, AFileIsNoDirectory) {
  TempDir dir;
  // Opening a regular file read-only succeeds, so the ENOTDIR failure comes from next().
  const auto listed = list(dir.write("file", "x"));
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error(), SystemError{ENOTDIR});
}
