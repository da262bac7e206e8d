#include "mcp/line_reader.h"

#include <gtest/gtest.h>

#include "memory_streams.h"

namespace {

// Every event up to the end, lines as text and overlong lines as "<too long>".
std::vector<std::string> read_all(std::string input, std::size_t chunk, std::size_t limit = 1 << 20) {
  LineReader reader(std::make_shared<MemorySource>(std::move(input), chunk), limit);
  std::vector<std::string> events;
  for (;;) {
    LineEvent event = reader.next();
    if (std::holds_alternative<EndOfInput>(event)) return events;
    if (std::holds_alternative<LineTooLong>(event)) events.push_back("<too long>");
    else events.push_back(std::get<std::string>(event));
  }
}

}  // namespace

TEST(LineReader, FramingRulesAtEveryChunkBoundary) {
  const std::string input = "\xEF\xBB\xBF{\"a\":1}\r\n\n\r\n  \nmid\rdle\n\xEF\xBB\xBF\r\nlast";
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
