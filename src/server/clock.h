#pragma once
// Wall-clock time for time stamps. Durations use the monotonic clock instead.
#include <cstdint>
#include <functional>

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
