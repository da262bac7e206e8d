/*
 * Tests the retrying I/O helpers read_some, write_all, send_all and writev_all on real pipes and
 * socket pairs, while a FaultySystemCalls object scripts failures and short transfers for
 * successive system calls. Each test builds a Channel, sets up its script, calls one helper, then
 * checks the result, the number of calls made and, through drain, the bytes that reached the other
 * end. EINTR and short transfers are expected to be continued. The errors in REPORTED_ERRORS are
 * expected back after one call, except that EAGAIN is waited out when WhenBlocked::Wait is given.
 */
#include "base/retry_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "support/faulty_system_calls.h"

namespace {

// Both ends of a pipe, or of a stream socket pair for send.
struct Channel {
  // The socket form is needed for send_all, and both forms mark the two descriptors close-on-exec.
  explicit Channel(bool socket = false) {
    int fds[2];
    const int made = socket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) : ::pipe2(fds, O_CLOEXEC);
    EXPECT_EQ(made, 0);
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
  }

  // Everything written so far, once the write end is closed.
  std::string drain() {
    // Closing the write end first makes read return 0 once the buffer is empty, so the loop ends
    // instead of blocking; after drain the channel can no longer be written.
    write_end.reset();
    std::string all;
    char buffer[256];
    // Reads in 256-byte chunks until end of input (0) or an error (-1), either of which ends the
    // loop.
    for (ssize_t got; (got = ::read(read_end.get(), buffer, sizeof buffer)) > 0;) {
      all.append(buffer, static_cast<std::size_t>(got));
    }
    return all;
  }

  UniqueFd read_end;
  UniqueFd write_end;
};

// The failures the callers report as they come: retrying them would spin or
// hide a broken descriptor.
const int REPORTED_ERRORS[] = {EAGAIN, EIO, EPIPE};

}  // namespace

// Two scripted EINTR failures plus the real read make three calls. The data is written beforehand,
// so the third call returns at once.
TEST(RetryIoRead, InterruptedReadsAreRepeated) {
  Channel channel;
  ASSERT_EQ(::write(channel.write_end.get(), "abc", 3), 3);
  FaultySystemCalls faults({FaultStep::fail(EINTR), FaultStep::fail(EINTR)});
  char buffer[16];
  const auto got = read_some(channel.read_end.get(), buffer);
  ASSERT_TRUE(got.has_value()) << system_error_text(got.error());
  EXPECT_EQ(std::string(buffer, *got), "abc");
  EXPECT_EQ(faults.calls(), 3u);
}

// limit(2) caps the first read at two bytes, and read_some returns that short count after one call
// instead of filling the buffer. The next read, with no steps left, gets the other four.
TEST(RetryIoRead, AShortReadIsReturnedAsItIsAndTheRestFollows) {
  Channel channel;
  ASSERT_EQ(::write(channel.write_end.get(), "abcdef", 6), 6);
  FaultySystemCalls faults({FaultStep::limit(2)});
  char buffer[16];
  const auto first = read_some(channel.read_end.get(), buffer);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(std::string(buffer, *first), "ab");
  EXPECT_EQ(faults.calls(), 1u);
  const auto rest = read_some(channel.read_end.get(), buffer);
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(std::string(buffer, *rest), "cdef");
}

// With the write end closed and nothing written, read returns 0, which read_some reports as a
// value, not as an error.
TEST(RetryIoRead, TheEndOfInputIsZero) {
  Channel channel;
  channel.write_end.reset();
  char buffer[16];
  EXPECT_EQ(read_some(channel.read_end.get(), buffer), 0u);
}

// Nothing is written, so a retry of a real read would block. That makes calls() == 1 also a check
// that these errors are not retried.
TEST(RetryIoRead, OtherFailuresAreReportedAfterOneCall) {
  for (const int error : REPORTED_ERRORS) {
    SCOPED_TRACE(error);
    Channel channel;
    FaultySystemCalls faults({FaultStep::fail(error)});
    char buffer[16];
    const auto got = read_some(channel.read_end.get(), buffer);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), SystemError{error});
    EXPECT_EQ(faults.calls(), 1u);
  }
}

// Under WhenBlocked::Wait, EAGAIN is waited out rather than reported, and the EINTR after it is
// retried too, so the third call reads the byte.
TEST(RetryIoRead, WaitingOnABlockedDescriptorReadsOnceItIsReady) {
  Channel channel;
  ASSERT_EQ(::write(channel.write_end.get(), "x", 1), 1);
  FaultySystemCalls faults({FaultStep::fail(EAGAIN), FaultStep::fail(EINTR)});
  char buffer[16];
  const auto got = read_some(channel.read_end.get(), buffer, WhenBlocked::Wait);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(std::string(buffer, *got), "x");
  EXPECT_EQ(faults.calls(), 3u);
}

// The script cuts the ten bytes into 2, 1 and 3, with an EINTR between cuts, and the unscripted
// last call writes the remaining 4. steps_left() == 0 shows that every scripted step was used.
TEST(RetryIoWrite, ShortAndInterruptedWritesContinueUntilEveryByteIsWritten) {
  Channel channel;
  FaultySystemCalls faults(
      {FaultStep::limit(2), FaultStep::fail(EINTR), FaultStep::limit(1), FaultStep::fail(EINTR), FaultStep::limit(3)});
  const auto written = write_all(channel.write_end.get(), "0123456789");
  ASSERT_TRUE(written.has_value()) << system_error_text(written.error());
  EXPECT_EQ(faults.steps_left(), 0u);
  EXPECT_EQ(channel.drain(), "0123456789");
}

// Four bytes get through, then the error stops write_all on its second call. drain shows that the
// written prefix stays in the pipe.
TEST(RetryIoWrite, OtherFailuresStopTheWriteAndAreReported) {
  for (const int error : REPORTED_ERRORS) {
    SCOPED_TRACE(error);
    Channel channel;
    FaultySystemCalls faults({FaultStep::limit(4), FaultStep::fail(error)});
    const auto written = write_all(channel.write_end.get(), "0123456789");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), SystemError{error});
    EXPECT_EQ(faults.calls(), 2u);
    EXPECT_EQ(channel.drain(), "0123");
  }
}

// A write that returns 0 for a non-empty buffer becomes the WRITE_ZERO error after one call
// instead of being retried without end.
TEST(RetryIoWrite, AWriteThatMakesNoProgressFails) {
  Channel channel;
  FaultySystemCalls faults({FaultStep::limit(0)});
  const auto written = write_all(channel.write_end.get(), "abc");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), SystemError{SystemError::WRITE_ZERO});
  EXPECT_EQ(faults.calls(), 1u);
}

// After three bytes, EAGAIN under WhenBlocked::Wait is waited out, and the remaining seven bytes
// follow in later calls.
TEST(RetryIoWrite, WaitingOnABlockedDescriptorWritesTheRest) {
  Channel channel;
  FaultySystemCalls faults({FaultStep::limit(3), FaultStep::fail(EAGAIN)});
  ASSERT_TRUE(write_all(channel.write_end.get(), "0123456789", WhenBlocked::Wait).has_value());
  EXPECT_EQ(channel.drain(), "0123456789");
}

// Two scripts run in turn on one socket pair. The first sends "hello\n" as nothing (EINTR), 1
// byte, 2 bytes, then the last 3. The second sends one byte of "xy" and then reports EAGAIN, since
// Wait is not given.
TEST(RetryIoSend, ShortAndInterruptedSendsContinueAndFailuresAreReported) {
  Channel channel(true);
  {
    FaultySystemCalls faults({FaultStep::fail(EINTR), FaultStep::limit(1), FaultStep::limit(2)});
    ASSERT_TRUE(send_all(channel.write_end.get(), "hello\n", MSG_NOSIGNAL).has_value());
    EXPECT_EQ(faults.steps_left(), 0u);
  }
  {
    FaultySystemCalls faults({FaultStep::limit(1), FaultStep::fail(EAGAIN)});
    const auto sent = send_all(channel.write_end.get(), "xy", MSG_NOSIGNAL);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error(), SystemError{EAGAIN});
  }
  // drain sees both scripts' output: all of the first message and the single byte that the second
  // managed to send.
  EXPECT_EQ(channel.drain(), "hello\nx");
}

TEST(RetryIoWritev, PartsCutAnywhereAreContinuedAndCountedWhole) {
  Channel channel;
  // The empty part checks that a zero-length part still counts as written whole.
  const std::vector<std::string> parts = {"alpha\n", "", "beta\n", "gamma\n"};
  // Cuts inside a part, at a part's end, and across parts.
  FaultySystemCalls faults({FaultStep::limit(3), FaultStep::fail(EINTR), FaultStep::limit(3), FaultStep::limit(7)});
  // Trace: "alp", EINTR, then "ha\n" ends part one at a cut. Seven bytes take "beta\n" and "ga",
  // and the last call writes "mma\n". All four parts count as written.
  const PartsWritten written = writev_all(channel.write_end.get(), parts);
  EXPECT_FALSE(written.error.has_value());
  EXPECT_EQ(written.parts, parts.size());
  EXPECT_EQ(faults.steps_left(), 0u);
  EXPECT_EQ(channel.drain(), "alpha\nbeta\ngamma\n");
}

TEST(RetryIoWritev, AFailureReportsThePartsWrittenWhole) {
  const std::vector<std::string> parts = {"one\n", "two\n", "three\n"};
  for (const int error : REPORTED_ERRORS) {
    SCOPED_TRACE(error);
    Channel channel;
    // "one\n" and half of "two\n" get through.
    FaultySystemCalls faults({FaultStep::limit(6), FaultStep::fail(error)});
    // parts counts only parts written in full. The 6 bytes are "one\n" and "tw", so it is 1 even
    // though part of the second went out.
    const PartsWritten written = writev_all(channel.write_end.get(), parts);
    EXPECT_EQ(written.error, SystemError{error});
    EXPECT_EQ(written.parts, 1u);
    EXPECT_EQ(faults.calls(), 2u);
    EXPECT_EQ(channel.drain(), "one\ntw");
  }
}

TEST(RetryIoWritev, ManyPartsTakeSeveralCalls) {
  Channel channel;
  std::vector<std::string> parts;
  std::string expected;
  // The 200 parts total only 690 bytes, so extra calls come from writev_all splitting the list,
  // not from a full pipe.
  for (int i = 0; i < 200; ++i) {
    parts.push_back(std::to_string(i) + "\n");
    expected += parts.back();
  }
  FaultySystemCalls faults({});
  const PartsWritten written = writev_all(channel.write_end.get(), parts);
  EXPECT_FALSE(written.error.has_value());
  EXPECT_EQ(written.parts, parts.size());
  EXPECT_GT(faults.calls(), 1u);  // a bounded batch per call
  EXPECT_EQ(channel.drain(), expected);
}
