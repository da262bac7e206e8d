#pragma once
// The captures directory <runtime_dir>/captures, where screenshots are
// written: kept small and recent by a purge, and given fresh file names.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "config/hub_error.h"
#include "server/clock.h"
#include "server/hub_state.h"

inline constexpr std::string_view CAPTURES_DIR_NAME = "captures";
// A capture older than this many seconds is removed by the next purge.
inline constexpr std::int64_t CAPTURE_MAX_AGE_S = 3600;
// The number of newest captures a purge keeps.
inline constexpr std::size_t CAPTURE_KEEP = 50;

std::string captures_dir(const HubState& state);

// Removes the files older than CAPTURE_MAX_AGE_S before `now` and then all but
// the CAPTURE_KEEP newest; sub-directories are never touched or counted. A
// missing directory is left missing. Per-file failures are ignored.
std::expected<void, HubError> purge_captures_dir(const std::string& dir, WallTime now, uid_t uid);

// Purges the state's captures directory with one reading of its clock; a
// failure is only reported on standard error.
void purge_captures(const HubState& state);

// <captures>/<app>-<stamp>.png; the file name may hold only ASCII letters,
// digits, "-", "." and "_" and must not begin with ".".
std::expected<std::string, HubError> make_capture_path(const std::string& captures, std::string_view app,
                                                       std::string_view stamp);
