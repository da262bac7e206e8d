#pragma once
// Whole milliseconds between two readings of the monotonic clock, for the
// duration_ms of answers and journal lines.
#include <chrono>
#include <cstdint>

using MonotonicTime = std::chrono::steady_clock::time_point;

// 0 when `end` is earlier than `start`.
std::uint64_t duration_ms(MonotonicTime start, MonotonicTime end);
