/*
 * Tests float_text and quoted_text against fixed tables of values and their expected texts.
 */
#include "base/display_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(FloatText, PlainBetweenTheBoundsAndExponentsOutside) {
  // The cases bracket the switch between plain and exponent form: 1e-5 stays plain while 1.5e-6
  // does not, and 1e16 already uses an exponent.
  const std::pair<double, std::string> cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {2.0, "2.0"},
      {-0.5, "-0.5"},
      {1e-5, "0.00001"},
      {1.5e-6, "1.5e-6"},
      {9007199254740993.0, "9007199254740992.0"},  // the nearest double
      {1e16, "1e16"},
      {-2.5e16, "-2.5e16"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(float_text(value), text) << text;
}

TEST(QuotedText, EscapesQuotesBackslashesAndControlBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\0", 1), R"("\0")"},
      {"\x1b\x7f\x01", R"("\u{1b}\u{7f}\u{1}")"},
      {"\xc3\xa9\xff", "\"\xc3\xa9\xff\""},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(quoted_text(value), text) << text;
}

}  // namespace
