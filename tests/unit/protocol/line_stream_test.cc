/*
 * Tests LineStream, the client's buffered line reader and writer. One end of a Unix socket pair
 * goes into the stream and the test plays the bridge on the other. read_line waits up to a
 * deadline for a line ended by a line feed and keeps any bytes after it in the stream's buffer;
 * its halves, take_buffered_line and fill_line_buffer, are also tested on their own. Lines longer
 * than the stream's limit are refused on both read and write, and a closed peer or a passed
 * deadline becomes an error whose text is checked.
 */
#include "protocol/line_stream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;

// A small limit keeps the overlong-line cases cheap; the expected error texts quote this value as
// 1024.
constexpr std::uint64_t LIMIT = 1024;

// A stream over one end of a socket pair; the test plays the bridge on the other.
struct Pair {
  Pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    // The stream owns fds[0]. The test keeps fds[1] in peer and can reset it to make the bridge
    // side hang up.
    stream.emplace(UniqueFd(fds[0]), LIMIT);
    peer.reset(fds[1]);
  }
  void send(std::string_view bytes) const {
    ASSERT_EQ(::send(peer.get(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  std::string receive_all() const {
    std::string bytes;
    char chunk[4096];
    ssize_t n;
    while ((n = ::recv(peer.get(), chunk, sizeof chunk, MSG_DONTWAIT)) > 0) bytes.append(chunk, n);
    return bytes;
  }
  std::optional<LineStream> stream;
  UniqueFd peer;
};

// Two seconds is ample for reads whose data is already sent; the timeout tests pass their own
// shorter deadlines.
Deadline soon() { return std::chrono::steady_clock::now() + 2s; }

TEST(LineStream, TwoLinesInOneSegmentAreReadOneAfterTheOther) {
  Pair pair;
  pair.send("{\"a\":1}\n{\"b\":2}\n");
  EXPECT_EQ(read_line(*pair.stream, soon()), "{\"a\":1}");
  // The second line stays buffered with its line feed, so each read_line call takes exactly one
  // line.
  EXPECT_EQ(pair.stream->buffer, "{\"b\":2}\n");
  EXPECT_EQ(read_line(*pair.stream, soon()), "{\"b\":2}");
}

TEST(LineStream, PartialLineWaitsForItsEnd) {
  Pair pair;
  pair.send("{\"a\":");
  // After the 50 ms deadline the partial line is still in the buffer, so the later read completes
  // it rather than losing bytes.
  EXPECT_EQ(read_line(*pair.stream, std::chrono::steady_clock::now() + 50ms).error().text(),
            "the bridge did not answer in time");
  EXPECT_EQ(pair.stream->buffer, "{\"a\":");
  pair.send("1}\r\n");
  // A carriage return is part of the line; the line feed alone ends it.
  EXPECT_EQ(read_line(*pair.stream, soon()), "{\"a\":1}\r");
}

TEST(LineStream, BytesArePassedOnUnchanged) {
  Pair pair;
  const std::string bytes("\xff\xfe\x00\xc3(", 5);
  pair.send(bytes + "\n");
  // read_line does no decoding, so invalid UTF-8 and a NUL byte come through unchanged.
  EXPECT_EQ(read_line(*pair.stream, soon()), bytes);
}

TEST(LineStream, LineOfExactlyTheLimitIsReadAndOneByteMoreIsRefused) {
  Pair pair;
  // Exactly LIMIT bytes before the line feed is accepted; LIMIT + 1 bytes before it is refused
  // with the limit in the text.
  pair.send(std::string(LIMIT, 'x') + "\n" + std::string(LIMIT + 1, 'y') + "\n");
  EXPECT_EQ(read_line(*pair.stream, soon())->size(), LIMIT);
  const auto too_long = read_line(*pair.stream, soon());
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().text(), "a protocol line is longer than 1024 bytes");
}

TEST(LineStream, TooLongLineWithItsLineFeedBufferedIsDiscarded) {
  Pair pair;
  // Setting the buffer directly tests take_buffered_line alone. The overlong line is dropped up to
  // its line feed, then "next" is returned, and the unterminated "part" stays buffered while the
  // call gives nullopt.
  pair.stream->buffer = std::string(LIMIT + 1, 'y') + "\nnext\npart";
  EXPECT_TRUE(take_buffered_line(*pair.stream).error().is<BridgeClientError::LineTooLong>());
  EXPECT_EQ(take_buffered_line(*pair.stream).value(), std::optional<std::string>("next"));
  EXPECT_EQ(take_buffered_line(*pair.stream).value(), std::nullopt);
  EXPECT_EQ(pair.stream->buffer, "part");
}

TEST(LineStream, BufferNeverGrowsPastLimitPlusOneWithoutLineFeed) {
  Pair pair;
  // The 3 * LIMIT bytes carry no line feed. Reading stops once the buffer holds LIMIT + 1 bytes,
  // which is enough to prove the line too long.
  pair.send(std::string(3 * LIMIT, 'z'));
  const auto line = read_line(*pair.stream, soon());
  ASSERT_FALSE(line);
  EXPECT_TRUE(line.error().is<BridgeClientError::LineTooLong>());
  EXPECT_EQ(pair.stream->buffer.size(), LIMIT + 1);
  // The buffer is kept; one more receive takes a single byte.
  EXPECT_EQ(fill_line_buffer(*pair.stream), 1u);
  // There is still no line feed, so the refusal repeats.
  EXPECT_TRUE(take_buffered_line(*pair.stream).error().is<BridgeClientError::LineTooLong>());
}

TEST(LineStream, PeerClosingIsClosedAfterTheRequest) {
  // Closing with nothing sent and closing mid-line give the same error; a partial line is never
  // returned as a line.
  for (const std::string_view before_close : {"", "{\"partial\":"}) {
    Pair pair;
    pair.send(before_close);
    pair.peer.reset();
    const auto line = read_line(*pair.stream, soon());
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error().text(), "the connection to the bridge closed after the request was sent");
  }
}

TEST(LineStream, TimeoutComesAtTheDeadline) {
  Pair pair;
  const auto start = std::chrono::steady_clock::now();
  // Nothing is ever sent, so only the deadline ends the wait; the bounds check that it neither
  // fires early nor runs far past 120 ms.
  const auto line = read_line(*pair.stream, start + 120ms);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(line);
  EXPECT_TRUE(line.error().is<BridgeClientError::Timeout>());
  EXPECT_GE(waited, 120ms);
  EXPECT_LT(waited, 1s);
}

TEST(LineStream, WriteLineSendsUpToTheLimitAndRefusesLonger) {
  Pair pair;
  // write_line adds the line feed itself, so a payload of LIMIT bytes goes out as LIMIT + 1 bytes.
  ASSERT_TRUE(write_line(*pair.stream, std::string(LIMIT, 'a'), soon()));
  EXPECT_EQ(pair.receive_all(), std::string(LIMIT, 'a') + "\n");

  // The overlong line is refused before anything is written, so the peer receives nothing.
  const auto refused = write_line(*pair.stream, std::string(LIMIT + 1, 'a'), soon());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "a protocol line is longer than 1024 bytes");
  EXPECT_EQ(pair.receive_all(), "");
}

TEST(LineStream, WriteToAClosedPeerIsClosedWithoutSignal) {
  Pair pair;
  // With the peer closed, sending fails with EPIPE, which by default also raises SIGPIPE; the test
  // expects the closed-connection error rather than the process dying.
  pair.peer.reset();
  const auto written = write_line(*pair.stream, "{}", soon());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(), "the connection to the bridge closed after the request was sent");
}

TEST(LineStream, WriteWithDeadlinePassedStillSends) {
  Pair pair;
  // A deadline already in the past does not stop a write the socket can accept right away.
  ASSERT_TRUE(write_line(*pair.stream, "{}", std::chrono::steady_clock::now() - 1s));
  EXPECT_EQ(pair.receive_all(), "{}\n");
}

}  // namespace
