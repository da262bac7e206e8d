/*
 * Runs read_bounded under scripted read faults. Interruptions and short reads must be retried
 * until the whole file is read, and a hard failure must surface as an Io error naming the path.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include "config/private_files.h"
#include "support/faulty_system_calls.h"
#include "support/temp_dir.h"

TEST(ReadBoundedFaults, InterruptedAndShortReadsStillReadTheWholeFile) {
  TempDir dir;
  const std::string file = dir.write("file", "0123456789");
  // The steps are EINTR, a 3-byte read, EINTR and a 1-byte read; normal reads then finish the ten
  // bytes. A steps_left of zero shows that every fault was used.
  FaultySystemCalls faults({FaultStep::fail(EINTR), FaultStep::limit(3), FaultStep::fail(EINTR), FaultStep::limit(1)});
  const auto content = read_bounded(file, 4096, ::geteuid());
  ASSERT_TRUE(content.has_value()) << content.error().text();
  EXPECT_EQ(*content, "0123456789");
  EXPECT_EQ(faults.steps_left(), 0u);
}

TEST(ReadBoundedFaults, AReadFailureIsReportedWithThePath) {
  TempDir dir;
  const std::string file = dir.write("file", "0123456789");
  FaultySystemCalls faults({FaultStep::limit(3), FaultStep::fail(EIO)});
  const auto content = read_bounded(file, 4096, ::geteuid());
  ASSERT_FALSE(content.has_value());
  EXPECT_EQ(content.error().text(), HubError(HubError::Io{"read", SystemError{EIO}, file}).text());
}
