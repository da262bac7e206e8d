#include "server/clock.h"

#include <time.h>

WallTime now_fn() {
  timespec now{};
  // CLOCK_REALTIME cannot fail with a valid clock id and buffer.
  ::clock_gettime(CLOCK_REALTIME, &now);
  return WallTime{static_cast<std::int64_t>(now.tv_sec), static_cast<std::uint32_t>(now.tv_nsec)};
}
