/*
 * Maps an os O_ flag name to its numeric value, and tells whether a name is one of the write
 * flags; both are exact, case-sensitive lookups in fixed tables, so an unknown name has no value
 * and is no write flag.
 */
#include "security/tables/open_flag_constants.h"

#include <algorithm>
#include <array>

namespace {

struct FlagConstant {
  std::string_view name;
  std::int64_t value;
};

// Every O_ constant of CPython's os module on Linux x86-64 (glibc), as
// `os.O_*` gives it there.
constexpr std::array<FlagConstant, 24> OS_OPEN_FLAGS = {{
    {"O_ACCMODE", 0x3},     {"O_APPEND", 0x400},     {"O_ASYNC", 0x2000},      {"O_CLOEXEC", 0x80000},
    {"O_CREAT", 0x40},      {"O_DIRECT", 0x4000},    {"O_DIRECTORY", 0x10000}, {"O_DSYNC", 0x1000},
    {"O_EXCL", 0x80},       {"O_FSYNC", 0x101000},   {"O_LARGEFILE", 0},       {"O_NDELAY", 0x800},
    {"O_NOATIME", 0x40000}, {"O_NOCTTY", 0x100},     {"O_NOFOLLOW", 0x20000},  {"O_NONBLOCK", 0x800},
    {"O_PATH", 0x200000},   {"O_RDONLY", 0},         {"O_RDWR", 0x2},          {"O_RSYNC", 0x101000},
    {"O_SYNC", 0x101000},   {"O_TMPFILE", 0x410000}, {"O_TRUNC", 0x200},       {"O_WRONLY", 0x1},
}};

// Only these names count as write flags; O_EXCL or O_TMPFILE on its own does not.
constexpr std::array<std::string_view, 5> WRITE_FLAG_NAMES = {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "O_APPEND"};

}  // namespace

// Scans all 24 entries; O_RDONLY gives 0, a value distinct from the nullopt of an unknown name.
std::optional<std::int64_t> os_open_flag_value(std::string_view name) {
  for (const FlagConstant& constant : OS_OPEN_FLAGS) {
    if (constant.name == name) return constant.value;
  }
  return std::nullopt;
}

bool is_write_flag_name(std::string_view name) {
  return std::find(WRITE_FLAG_NAMES.begin(), WRITE_FLAG_NAMES.end(), name) != WRITE_FLAG_NAMES.end();
}
