#pragma once
// Verifying a screenshot that a module reports before its path is handed out.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/hub_error.h"

// The largest screenshot accepted, in bytes.
inline constexpr std::uint64_t SCREENSHOT_MAX_BYTES = 20971520;

// The resolved path to hand out when the reported path is an absolute path
// that resolves inside the captures directory to a regular file of the user
// of at most SCREENSHOT_MAX_BYTES (its mode then narrowed to 0600). Otherwise
// appends "screenshot refused: {error}" to `warnings`, removes the refused
// entry when it lies directly in the captures directory, and gives nothing.
// An accepted path that is not valid UTF-8 gives nothing and no warning.
std::optional<std::string> accept_screenshot(const std::string& captures, std::vector<std::string>& warnings,
                                             std::string_view reported);

// Sets mode 0600 on the open file when `mode` has any group or other bit.
std::expected<void, HubError> restrict_capture_mode(int fd, std::uint32_t mode, const std::string& path);
