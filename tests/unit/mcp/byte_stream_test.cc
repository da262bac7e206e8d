#include "mcp/byte_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace {

struct Pipe {
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
  }
  UniqueFd read_end;
  UniqueFd write_end;
};

// Everything the source gives until its end, read in small pieces; stops at
// the first failed read, which the test then sees as missing data.
std::string read_to_end(FdSource& source) {
  std::string received;
  char buffer[1000];
  for (;;) {
    auto got = source.read_some(buffer);
    EXPECT_TRUE(got.has_value());
    if (!got || *got == 0) return received;
    received.append(buffer, *got);
  }
}

}  // namespace

TEST(FdStreams, NonBlockingDescriptorsAreWaitedOn) {
  Pipe pipe;
  ::fcntl(pipe.read_end.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(pipe.write_end.get(), F_SETFL, O_NONBLOCK);
  // More than a pipe holds, so the writer meets EAGAIN and must wait.
  const std::string data(1 << 20, 'q');
  std::thread writer([&] {
    FdSink sink(pipe.write_end.get());
    EXPECT_TRUE(sink.write_all(data).has_value());
    pipe.write_end.reset();
  });
  FdSource source(pipe.read_end.get());
  const std::string received = read_to_end(source);
  writer.join();
  EXPECT_EQ(received, data);
}

TEST(FdStreams, WriteToAClosedReaderFails) {
  ::signal(SIGPIPE, SIG_IGN);
  Pipe pipe;
  pipe.read_end.reset();
  FdSink sink(pipe.write_end.get());
  auto written = sink.write_all("line\n");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), SystemError{EPIPE});
}

TEST(FdStreams, ClosedInputIsToldWithoutReading) {
  using namespace std::chrono_literals;
  Pipe pipe;
  FdSource source(pipe.read_end.get());
  ASSERT_EQ(::write(pipe.write_end.get(), "unread", 6), 6);
  // Data waiting to be read is not a close.
  EXPECT_FALSE(source.wait_closed(50ms));
  pipe.write_end.reset();
  EXPECT_TRUE(source.wait_closed(5000ms));
  // The data is still there afterwards.
  char buffer[16];
  const auto got = source.read_some(buffer);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(std::string_view(buffer, *got), "unread");
}

TEST(FdStreams, LinesAreWrittenWholeAcrossPartialWrites) {
  Pipe pipe;
  ::fcntl(pipe.write_end.get(), F_SETFL, O_NONBLOCK);
  // More lines than one writev takes and more bytes than a pipe holds, so
  // writes stop inside lines and the writer waits.
  std::vector<std::string> lines;
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    lines.push_back(std::string(static_cast<std::size_t>(i) * 37 % 9000 + 1, static_cast<char>('a' + i % 26)) + "\n");
    expected += lines.back();
  }
  LinesWritten written;
  std::thread writer([&] {
    FdSink sink(pipe.write_end.get());
    written = sink.write_lines(lines);
    pipe.write_end.reset();
  });
  FdSource source(pipe.read_end.get());
  const std::string received = read_to_end(source);
  writer.join();
  EXPECT_EQ(written.lines, lines.size());
  EXPECT_FALSE(written.error.has_value());
  EXPECT_EQ(received, expected);
}

TEST(FdStreams, LinesToAClosedReaderFailBeforeTheFirstWholeLine) {
  ::signal(SIGPIPE, SIG_IGN);
  Pipe pipe;
  pipe.read_end.reset();
  FdSink sink(pipe.write_end.get());
  const std::vector<std::string> lines{"one\n", "two\n"};
  const LinesWritten written = sink.write_lines(lines);
  EXPECT_EQ(written.lines, 0u);
  EXPECT_EQ(written.error, std::optional(SystemError{EPIPE}));
}
