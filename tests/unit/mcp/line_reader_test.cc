/*
 * Checks LineReader, which pulls bytes from a source and hands out one event at a time: a line's
 * text, LineTooLong for a line over the limit, or EndOfInput. next may read more from the source,
 * while next_read only takes lines already buffered and returns nothing otherwise. A partial line
 * is kept for later reads to finish.
 */
#include "mcp/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_streams.h"

namespace {

// Every event up to the end, lines as text and overlong lines as "<too long>".
std::vector<std::string> read_all(std::string input, std::size_t chunk, std::size_t limit = 1 << 20) {
  // The chunk size sets where reads cut the input, so a test can place boundaries inside a
  // byte-order mark or a CRLF pair.
  LineReader reader(std::make_shared<MemorySource>(std::move(input), chunk), limit);
  std::vector<std::string> events;
  for (;;) {
    LineEvent event = reader.next();
    if (std::holds_alternative<EndOfInput>(event)) return events;
    if (std::holds_alternative<LineTooLong>(event))
      events.push_back("<too long>");
    else
      events.push_back(std::get<std::string>(event));
  }
}

}  // namespace

TEST(LineReader, FramingRulesAtEveryChunkBoundary) {
  const std::string input = "\xEF\xBB\xBF{\"a\":1}\r\n\n\r\n  \nmid\rdle\n\xEF\xBB\xBF\r\nlast";
  // A leading byte-order mark is dropped, CRLF ends a line like LF, empty lines and a line holding
  // only a byte-order mark are skipped, spaces and an inner CR are kept, and text after the last
  // newline is still a line.
  const std::vector<std::string> expected{"{\"a\":1}", "  ", "mid\rdle", "last"};
  for (std::size_t chunk : {1, 2, 3, 7, 65536}) {
    EXPECT_EQ(read_all(input, chunk), expected) << "chunk " << chunk;
  }
}

TEST(LineReader, EndOfInputWithNothingPending) {
  EXPECT_TRUE(read_all("", 4).empty());
  EXPECT_TRUE(read_all("\n\r\n\n", 1).empty());
  EXPECT_EQ(read_all("x\n", 1), std::vector<std::string>{"x"});
}

TEST(LineReader, OverlongLineIsSkippedAndReadingGoesOn) {
  const std::string big(100, 'x');
  // With a limit of 64, each 100-byte line gives one LineTooLong event, including the one ended by
  // end of input, and the lines around it still arrive.
  EXPECT_EQ(read_all("ok\n" + big + "\nnext\n" + big, 7, 64),
            (std::vector<std::string>{"ok", "<too long>", "next", "<too long>"}));
  // Exactly at the limit is still a line.
  EXPECT_EQ(read_all(std::string(64, 'y') + "\n", 5, 64), std::vector<std::string>{std::string(64, 'y')});
}

TEST(LineReader, ManyMegabyteLineIsReadWhole) {
  const std::string script(12 << 20, 'a');
  auto lines = read_all(script + "\nz\n", 65536, 16 << 20);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), script.size());
  EXPECT_EQ(lines[1], "z");
}

TEST(LineReader, LinesAlreadyReadAreTakenWithoutReading) {
  auto source = std::make_shared<MemorySource>("a\nb\r\n\n\xEF\xBB\xBF\nc\npart");
  LineReader reader(source, 1 << 20);
  EXPECT_EQ(std::get<std::string>(reader.next()), "a");
  // Comparing the consumed count before and after shows next_read takes b and c without a further
  // read, skipping the empty and byte-order-mark lines.
  const std::size_t consumed = source->consumed();
  std::vector<std::string> taken;
  while (auto line = reader.next_read()) taken.push_back(std::get<std::string>(*line));
  EXPECT_EQ(taken, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(source->consumed(), consumed);
  // The unfinished line is kept for the reads that finish it.
  EXPECT_EQ(std::get<std::string>(reader.next()), "part");
  EXPECT_TRUE(std::holds_alternative<EndOfInput>(reader.next()));
}

TEST(LineReader, TakingLinesAlreadyReadKeepsTheFramingRules) {
  const std::string big(100, 'x');
  const std::string input = "\xEF\xBB\xBFok\r\n\n" + big + "\nmid\rdle\n" + big + "\nlast";
  const std::vector<std::string> expected{"ok", "<too long>", "mid\rdle", "<too long>", "last"};
  for (std::size_t chunk : {1, 2, 3, 7, 65536}) {
    LineReader reader(std::make_shared<MemorySource>(input, chunk), 64);
    std::vector<std::string> events;
    auto keep = [&](const LineEvent& event) {
      if (std::holds_alternative<LineTooLong>(event))
        events.push_back("<too long>");
      else
        events.push_back(std::get<std::string>(event));
    };
    for (;;) {
      LineEvent event = reader.next();
      if (std::holds_alternative<EndOfInput>(event)) break;
      keep(event);
      while (auto line = reader.next_read()) keep(*line);
    }
    EXPECT_EQ(events, expected) << "chunk " << chunk;
  }
}
