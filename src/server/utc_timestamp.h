#pragma once
// UTC time stamps of the form YYYY-MM-DDTHH:MM:SS.mmmZ (journal lines,
// captured_at, capture file names).
#include <string>
#include <string_view>

#include "server/clock.h"

// Times before the epoch are shown at their whole second, without
// milliseconds; years have at least four digits.
std::string format_utc_timestamp(WallTime time);

// A time stamp reduced to its ASCII letters and digits, for file names:
// 2024-05-01T10:20:30.456Z becomes 20240501T102030456Z.
std::string capture_stamp(std::string_view timestamp);
