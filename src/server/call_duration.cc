#include "server/call_duration.h"

std::uint64_t duration_ms(MonotonicTime start, MonotonicTime end) {
  if (end < start) return 0;
  // steady_clock counts in nanoseconds within 64 bits, so whole milliseconds
  // cannot overflow.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count());
}
