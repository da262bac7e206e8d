#include "server/clock.h"

#include <fmt/format.h>
#include <time.h>

namespace {

constexpr std::int64_t SECONDS_PER_DAY = 86400;

std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
  std::int64_t quotient = value / divisor;
  if (value % divisor != 0 && value < 0) --quotient;
  return quotient;
}

bool is_ascii_alphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

WallTime now_fn() {
  timespec now{};
  // CLOCK_REALTIME cannot fail with a valid clock id and buffer.
  ::clock_gettime(CLOCK_REALTIME, &now);
  return WallTime{static_cast<std::int64_t>(now.tv_sec), static_cast<std::uint32_t>(now.tv_nsec)};
}

std::string format_utc_timestamp(WallTime time) {
  std::int64_t seconds = time.seconds;
  std::uint32_t milliseconds = 0;
  if (seconds >= 0) {
    milliseconds = time.nanoseconds / 1000000;
  } else if (time.nanoseconds != 0) {
    // {-2, 0.5 s} lies 1.5 s before the epoch: its whole second is -1.
    seconds += 1;
  }
  // The day is split off by hand: std::chrono::floor would multiply the day
  // count back into seconds, which overflows at the extremes.
  const std::int64_t days = floor_div(seconds, SECONDS_PER_DAY);
  std::int64_t second_of_day = seconds % SECONDS_PER_DAY;
  if (second_of_day < 0) second_of_day += SECONDS_PER_DAY;
  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};
  const int year = static_cast<int>(date.year());
  const std::string year_text = year < 0 ? fmt::format("-{:04}", -year) : fmt::format("{:04}", year);
  return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", year_text, static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()), second_of_day / 3600, second_of_day / 60 % 60,
                     second_of_day % 60, milliseconds);
}

std::string capture_stamp(std::string_view timestamp) {
  std::string stamp;
  stamp.reserve(timestamp.size());
  for (char c : timestamp) {
    if (is_ascii_alphanumeric(c)) stamp.push_back(c);
  }
  return stamp;
}

std::uint64_t duration_ms(MonotonicTime start, MonotonicTime end) {
  if (end < start) return 0;
  // steady_clock counts in nanoseconds within 64 bits, so whole milliseconds
  // cannot overflow.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count());
}
