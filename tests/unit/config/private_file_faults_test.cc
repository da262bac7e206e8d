/*
 * Drives create_private_file_if_absent and replace_private_file through FaultySystemCalls scripts
 * that make writes fail, then checks that each failure left the directory as it was. A script
 * applies only while its FaultySystemCalls object lives. The recovery calls after each inner block
 * therefore run against the real kernel and show that the same path can then be written normally.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "config/private_files.h"
#include "support/faulty_system_calls.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Returns the directory's entry names sorted, so comparisons do not depend on iteration order and
// any leftover temporary file shows up.
std::vector<std::string> entries(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A full disk at the first write, after a part of the bytes, and another
// failure of the device.
const std::vector<std::vector<FaultStep>> FAILED_WRITES = {
    {FaultStep::fail(ENOSPC)},
    {FaultStep::limit(3), FaultStep::fail(ENOSPC)},
    {FaultStep::fail(EIO)},
};

TEST(PrivateFileFaults, AFailedCreationLeavesNoFile) {
  for (const auto& script : FAILED_WRITES) {
    TempDir dir;
    const std::string file = dir / "current.svg";
    {
      FaultySystemCalls faults(script);
      const auto created = create_private_file_if_absent(file, "whole content");
      ASSERT_FALSE(created.has_value());
      // Every script ends in the failing step, so the reported errno is that of the last step.
      // create returns the message text itself, while replace returns a HubError.
      EXPECT_EQ(created.error(), HubError(HubError::Io{"write", SystemError{script.back().error}, file}).text());
    }
    // An empty directory shows that neither a partial file nor a temporary survived the failure.
    EXPECT_EQ(entries(dir), std::vector<std::string>{});
    ASSERT_TRUE(create_private_file_if_absent(file, "whole content").has_value());
    EXPECT_EQ(read_file(file), "whole content");
    EXPECT_EQ(file_mode(file), 0600u);
    EXPECT_EQ(entries(dir), std::vector<std::string>{"current.svg"});
  }
}

TEST(PrivateFileFaults, AFailedReplacementKeepsTheOldFile) {
  for (const auto& script : FAILED_WRITES) {
    TempDir dir;
    const std::string file = dir.write("record", "old content");
    {
      FaultySystemCalls faults(script);
      const auto replaced = replace_private_file(file, "new content");
      ASSERT_FALSE(replaced.has_value());
      EXPECT_EQ(replaced.error().text(),
                HubError(HubError::Io{"write", SystemError{script.back().error}, file}).text());
    }
    // The unchanged old content and the lone entry show that the failed replacement altered
    // nothing in place and left no temporary behind.
    EXPECT_EQ(read_file(file), "old content");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"record"});
    ASSERT_TRUE(replace_private_file(file, "new content").has_value());
    EXPECT_EQ(read_file(file), "new content");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"record"});
  }
}

}  // namespace
