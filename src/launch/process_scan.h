#pragma once
// What the launcher learns about running processes from the process file
// system: whether a process has a given argument, and which processes of a
// user are LibreOffice.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "config/hub_error.h"
#include "launch/launch_error.h"

inline constexpr std::uint64_t PROC_FILE_LIMIT = 65536;

// The name the kernel gives the LibreOffice process.
inline constexpr std::string_view SOFFICE_PROCESS_NAME = "soffice.bin";

// A whole file, opened without following a final link, of at most 65536 bytes
// (a larger one is refused, not cut). No owner or mode check.
std::expected<std::string, HubError> read_proc_file(const std::string& path);

// True when one of the process's arguments equals `argument` exactly. Any
// failure to read the command line (the process is gone) gives false.
bool process_has_argument(const std::string& proc_root, std::uint32_t pid, std::string_view argument);

// The ids of the user's processes named soffice.bin, ascending. Fails only
// when `proc_root` cannot be opened; a process that cannot be inspected is
// skipped.
std::expected<std::vector<std::uint32_t>, LaunchError> find_running_soffice(const std::string& proc_root, uid_t uid);
