/*
 * Pins format_utc_timestamp's output as ISO 8601 UTC text with milliseconds, and capture_stamp's
 * stripping of such text down to ASCII letters and digits, which the workers tests see in capture
 * file names.
 */
#include "server/clock.h"

#include <gtest/gtest.h>

TEST(FormatUtcTimestamp, FormatsCalendarDates) {
  // 999999999 ns shows as .999, so digits below the millisecond are dropped, not rounded; noon on
  // 2000-02-29 plus 43200 s reaches March 1 across the leap day of a year divisible by 400, 1900
  // gets no leap day, and year 10000 widens to five digits.
  const struct {
    WallTime time;
    const char* expected;
  } cases[] = {
      {{0, 0}, "1970-01-01T00:00:00.000Z"},
      {{0, 999999999}, "1970-01-01T00:00:00.999Z"},
      {{-2, 500000000}, "1969-12-31T23:59:59.000Z"},  // 1.5 s before the epoch
      {{-1, 0}, "1969-12-31T23:59:59.000Z"},
      {{951825600, 999000000}, "2000-02-29T12:00:00.999Z"},
      {{951825600 + 43200, 0}, "2000-03-01T00:00:00.000Z"},
      {{-2203891200, 0}, "1900-03-01T00:00:00.000Z"},
      {{-62135596800, 0}, "0001-01-01T00:00:00.000Z"},
      {{253402300799, 1000000}, "9999-12-31T23:59:59.001Z"},
      {{253402300800, 0}, "10000-01-01T00:00:00.000Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_utc_timestamp(c.time), c.expected) << c.time.seconds;
}

TEST(FormatUtcTimestamp, HandlesTheExtremes) {
  EXPECT_FALSE(format_utc_timestamp({INT64_MAX, 999999999}).empty());
  EXPECT_FALSE(format_utc_timestamp({INT64_MIN, 0}).empty());
}

TEST(CaptureStamp, KeepsOnlyLettersAndDigits) {
  EXPECT_EQ(capture_stamp("2024-05-01T10:20:30.456Z"), "20240501T102030456Z");
  EXPECT_EQ(capture_stamp("-_./ ü"), "");
}
