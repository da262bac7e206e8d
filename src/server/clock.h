#pragma once
// Time as the server reads and shows it: wall-clock time stamps from the
// shared Clock (CLOCK_REALTIME), and durations from the monotonic clock.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Seconds and nanoseconds since 1970-01-01T00:00:00Z, as the system's real-time
// clock gives them: `nanoseconds` is always in [0, 1e9), so 1.5 seconds before
// the epoch is {-2, 500000000}.
struct WallTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  auto operator<=>(const WallTime&) const = default;
};

// Callable from any thread.
using Clock = std::function<WallTime()>;

// The built-in clock: reads CLOCK_REALTIME.
WallTime now_fn();

// UTC time stamps of the form YYYY-MM-DDTHH:MM:SS.mmmZ (journal lines,
// captured_at, capture file names). Times before the epoch are shown at their
// whole second, without milliseconds; years have at least four digits and are
// exact within the years std::chrono counts (-32767 to 32767).
std::string format_utc_timestamp(WallTime time);

// A time stamp reduced to its ASCII letters and digits, for file names:
// 2024-05-01T10:20:30.456Z becomes 20240501T102030456Z.
std::string capture_stamp(std::string_view timestamp);

// Whole milliseconds between two readings of the monotonic clock, for the
// duration_ms of answers and journal lines.
using MonotonicTime = std::chrono::steady_clock::time_point;

// 0 when `end` is earlier than `start`.
std::uint64_t duration_ms(MonotonicTime start, MonotonicTime end);
