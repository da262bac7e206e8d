/*
 * Formats a WallTime as a UTC stamp. It splits the whole seconds into a day count and a second of
 * the day, then turns the day count into a calendar date with civil_from_days. Milliseconds are
 * printed only for times at or after the epoch. capture_stamp then strips a formatted stamp down
 * to its letters and digits.
 */
#include "server/utc_timestamp.h"

#include <fmt/format.h>

#include <cstdint>

namespace {

constexpr std::int64_t SECONDS_PER_DAY = 86400;

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date (the era method: eras of
// 400 years, years counted from March so that leap days come last).
CivilDate civil_from_days(std::int64_t days) {
  // Worked example: days 0 gives z 719468, era 4, day_of_era 135080, year_of_era 369, day_of_year
  // 306 and shifted_month 10. That yields day 1, month 1 and year 369 + 1600 + 1 = 1970.
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t day_of_era = z - era * 146097;
  const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return CivilDate{year, month, day};
}

// Rounds toward negative infinity where / truncates toward zero: floor_div(-1, 86400) is -1, not
// 0.
std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
  std::int64_t quotient = value / divisor;
  if (value % divisor != 0 && value < 0) --quotient;
  return quotient;
}

bool is_ascii_alphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::string format_utc_timestamp(WallTime time) {
  std::int64_t seconds = time.seconds;
  std::uint32_t milliseconds = 0;
  if (seconds >= 0) {
    milliseconds = time.nanoseconds / 1000000;
  } else if (time.nanoseconds != 0) {
    // {-2, 0.5 s} lies 1.5 s before the epoch: its whole second is -1.
    seconds += 1;
  }
  const std::int64_t days = floor_div(seconds, SECONDS_PER_DAY);
  std::int64_t second_of_day = seconds % SECONDS_PER_DAY;
  // C++ % keeps the sign of the dividend, so -1 gives -1. Lifted to 86399, that makes -1 s read as
  // 23:59:59 of day -1, which is 1969-12-31.
  if (second_of_day < 0) second_of_day += SECONDS_PER_DAY;
  const CivilDate date = civil_from_days(days);
  // Negative years keep four digits after the sign, so year -1 prints as -0001. Years past 9999
  // simply print longer.
  const std::string year = date.year < 0 ? fmt::format("-{:04}", -date.year) : fmt::format("{:04}", date.year);
  return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", year, date.month, date.day, second_of_day / 3600,
                     second_of_day / 60 % 60, second_of_day % 60, milliseconds);
}

std::string capture_stamp(std::string_view timestamp) {
  std::string stamp;
  stamp.reserve(timestamp.size());
  for (char c : timestamp) {
    if (is_ascii_alphanumeric(c)) stamp.push_back(c);
  }
  return stamp;
}
