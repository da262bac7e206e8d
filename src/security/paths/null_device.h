#pragma once
// The device that discards whatever is written to it: a write there changes
// no file, wherever the device lies.
#include <string_view>

inline constexpr std::string_view NULL_DEVICE = "/dev/null";

// Whether the absolute path resolves, its symbolic links followed, exactly to
// the null device. Other devices (/dev/stderr, disks) do not.
bool resolves_to_null_device(std::string_view path);
