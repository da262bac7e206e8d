/*
 * Tests the single-line JSON codec. encode_json_line writes compact JSON with object keys in byte
 * order and fails on text that is not UTF-8. json_nesting_depth counts bracket levels while
 * skipping string literals. parse_json_line accepts exactly one JSON object per line and otherwise
 * reports TooDeep, NotJson or NotObject.
 */
#include "protocol/json_line.h"

#include <gtest/gtest.h>

namespace {

// Wraps inner in depth bracket pairs; for example nested(2) is "[[1]]", whose nesting depth is 2.
std::string nested(std::size_t depth, std::string_view inner = "1") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(JsonLine, EncodesCompactlyWithKeysInByteOrder) {
  const nlohmann::json value = {{"b", 1}, {"a", {{"\xc3\xa9", true}, {"Z", nullptr}}}, {"id", "r1"}};
  // The two-byte UTF-8 key sorts after "Z" because its lead byte is larger. The embedded line feed
  // is escaped, so an encoded value never holds a raw line feed that would split the line.
  EXPECT_EQ(encode_json_line(value), "{\"a\":{\"Z\":null,\"\xc3\xa9\":true},\"b\":1,\"id\":\"r1\"}");
  EXPECT_EQ(encode_json_line({{"text", "line\nfeed"}}), "{\"text\":\"line\\nfeed\"}");
}

// A lone 0xFF byte is not valid UTF-8, so encoding fails instead of producing a line.
TEST(JsonLine, InvalidUtf8CannotBeEncoded) { EXPECT_FALSE(encode_json_line({{"text", "\xff"}})); }

TEST(JsonLine, NestingDepthCountsOnlyBracketsOutsideStrings) {
  struct Case {
    std::string_view text;
    std::size_t depth;
  };
  // Brackets inside strings are skipped, including after an escaped quote and after an escaped
  // backslash that ends the string. The stray closers in "]]]{" do not lower the result below the
  // one opener.
  for (const auto& c : std::initializer_list<Case>{
           {"1", 0},
           {"{}", 1},
           {"{\"a\":[{\"b\":[]}]}", 4},
           {"{\"a\":\"[[[{{{\"}", 1},
           {"{\"a\":\"\\\"[[[\"}", 1},
           {"{\"a\":\"\\\\\",\"b\":[[]]}", 3},
           {"]]]{", 1},
       }) {
    EXPECT_EQ(json_nesting_depth(c.text), c.depth) << c.text;
  }
}

TEST(JsonLine, ParseAcceptsObjectsUpToTheDepthLimit) {
  // MAX_LINE_DEPTH - 1 array levels inside the enclosing object make exactly MAX_LINE_DEPTH, the
  // deepest accepted; one more level is TooDeep.
  const auto deepest = parse_json_line("{\"a\":" + nested(MAX_LINE_DEPTH - 1) + "}");
  ASSERT_TRUE(deepest);
  EXPECT_TRUE(deepest->is_object());

  EXPECT_EQ(parse_json_line("{\"a\":" + nested(MAX_LINE_DEPTH) + "}").error(), JsonLineError::TooDeep);
  // A balanced nesting of 100000 is TooDeep, but 100000 unclosed brackets are NotJson, so
  // malformed text is reported as such however deep it goes.
  EXPECT_EQ(parse_json_line(nested(100000)).error(), JsonLineError::TooDeep);
  EXPECT_EQ(parse_json_line(std::string(100000, '[')).error(), JsonLineError::NotJson);
}

TEST(JsonLine, ParseRefusals) {
  struct Case {
    std::string text;
    JsonLineError error;
  };
  // NotJson covers empty text, truncation, trailing data after the object, invalid UTF-8, an
  // embedded NUL after the object and a number beyond double range; well-formed JSON that is not
  // an object is NotObject.
  for (const auto& c : std::initializer_list<Case>{
           {"", JsonLineError::NotJson},
           {"{\"a\":1", JsonLineError::NotJson},
           {"{\"a\":1}{}", JsonLineError::NotJson},
           {"{\"a\":\"\xff\"}", JsonLineError::NotJson},
           {"{\"a\":\"\xed\xa0\x80\"}", JsonLineError::NotJson},
           {std::string("{\"a\":1}\0", 8), JsonLineError::NotJson},
           {"{\"a\":1e400}", JsonLineError::NotJson},
           {"[1]", JsonLineError::NotObject},
           {"\"text\"", JsonLineError::NotObject},
           {"null", JsonLineError::NotObject},
       }) {
    const auto parsed = parse_json_line(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
  // Leading whitespace and a trailing carriage return are accepted, so a line ended by CR LF still
  // parses once the line feed is gone.
  EXPECT_TRUE(parse_json_line(" {\"a\":1}\r"));
}

}  // namespace
