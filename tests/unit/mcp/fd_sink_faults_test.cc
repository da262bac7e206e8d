/*
 * Drives FdSink::write_lines over a real pipe while FaultySystemCalls limits or fails successive
 * writes, then checks what actually came out.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "mcp/byte_stream.h"
#include "support/faulty_system_calls.h"

namespace {

// Reads what the sink wrote once it is closed.
std::string written_through(int read_end, UniqueFd& write_end) {
  // Closing the write end first lets the read loop stop at end of file instead of blocking.
  write_end.reset();
  std::string all;
  char buffer[256];
  for (ssize_t got; (got = ::read(read_end, buffer, sizeof buffer)) > 0;) {
    all.append(buffer, static_cast<std::size_t>(got));
  }
  return all;
}

}  // namespace

TEST(FdSinkFaults, BlockedAndInterruptedWritesOfLinesAreWaitedOnAndRepeated) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  const std::vector<std::string> lines{"one\n", "two\n", "three\n"};
  // One write limited to 2 bytes, then EAGAIN, then EINTR, then one limited to 5: the sink must
  // wait and retry through all of them, using every step, and still deliver the three lines whole.
  FaultySystemCalls faults({FaultStep::limit(2), FaultStep::fail(EAGAIN), FaultStep::fail(EINTR), FaultStep::limit(5)});
  const LinesWritten written = FdSink(write_end.get()).write_lines(lines);
  EXPECT_EQ(written.lines, lines.size());
  EXPECT_FALSE(written.error.has_value());
  EXPECT_EQ(faults.steps_left(), 0u);
  EXPECT_EQ(written_through(read_end.get(), write_end), "one\ntwo\nthree\n");
}

TEST(FdSinkFaults, AnIoErrorStopsTheLinesAndCountsTheWholeOnes) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  const std::vector<std::string> lines{"one\n", "two\n", "three\n"};
  // Nine bytes get through: the eight of "one\ntwo\n" and the "t" of the third line, so only two
  // lines count as written.
  FaultySystemCalls faults({FaultStep::limit(9), FaultStep::fail(EIO)});
  const LinesWritten written = FdSink(write_end.get()).write_lines(lines);
  EXPECT_EQ(written.lines, 2u);
  EXPECT_EQ(written.error, std::optional(SystemError{EIO}));
  EXPECT_EQ(written_through(read_end.get(), write_end), "one\ntwo\nt");
}
