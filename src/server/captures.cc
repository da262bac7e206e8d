/*
 * Keeps the captures directory small and recent and builds capture paths. A purge lists the
 * directory through one descriptor, removes too old entries as it goes, and then cuts the rest,
 * sorted newest first, down to CAPTURE_KEEP. make_capture_path only checks and joins a name; it
 * creates nothing.
 */
#include "server/captures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "base/directory_entries.h"
#include "base/line_writer.h"
#include "base/paths.h"
#include "base/unique_fd.h"
#include "config/private_files.h"
#include "mcp/server_identity.h"

namespace {

struct Survivor {
  std::string name;
  WallTime modified;
};

bool is_capture_name_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' || c == '_';
}

// More than CAPTURE_MAX_AGE_S before now; exactly that age stays, and so does
// a time in the future.
bool is_too_old(WallTime modified, WallTime now) {
  // A time within CAPTURE_MAX_AGE_S of the int64 maximum would overflow the addition below, so it
  // is kept.
  if (modified.seconds > INT64_MAX - CAPTURE_MAX_AGE_S) return false;
  // Seconds compare first, then nanoseconds: a file modified at 1000 s stays at now 4600 s and is
  // removed 1 ns later.
  return now > WallTime{modified.seconds + CAPTURE_MAX_AGE_S, modified.nanoseconds};
}

}  // namespace

std::string captures_dir(const HubState& state) { return join_path(state.runtime_dir, CAPTURES_DIR_NAME); }

std::expected<void, HubError> purge_captures_dir(const std::string& dir, WallTime now, uid_t uid) {
  struct stat status {};
  if (::lstat(dir.c_str(), &status) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(HubError::Io{"inspect", SystemError::last(), dir});
  }
  if (auto safe = check_private_dir(dir, status, uid); !safe) return std::unexpected(std::move(safe.error()));

  // O_NOFOLLOW and O_DIRECTORY make this fail if the checked path has meanwhile become a link or a
  // non-directory.
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return std::unexpected(HubError::Io{"list", SystemError::last(), dir});
  const int dir_fd = fd.get();
  DirectoryEntries entries(dir_fd);

  std::vector<Survivor> survivors;
  for (;;) {
    auto entry = entries.next();
    if (!entry) return std::unexpected(HubError::Io{"list", entry.error(), dir});
    if (!*entry) break;
    const std::string_view name = **entry;  // ends in a NUL byte
    struct stat entry_status {};
    // Vanished entries are skipped; with AT_SYMLINK_NOFOLLOW a link is judged by its own time and
    // removed itself, and "." and ".." fall to the directory test.
    if (::fstatat(dir_fd, name.data(), &entry_status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(entry_status.st_mode)) continue;
    const WallTime modified{static_cast<std::int64_t>(entry_status.st_mtim.tv_sec),
                            static_cast<std::uint32_t>(entry_status.st_mtim.tv_nsec)};
    if (is_too_old(modified, now)) {
      ::unlinkat(dir_fd, name.data(), 0);
    } else {
      survivors.push_back(Survivor{std::string(name), modified});
    }
  }

  // Stable, so equal times keep listing order; of 53 survivors the 3 oldest go.
  std::stable_sort(survivors.begin(), survivors.end(),
                   [](const Survivor& a, const Survivor& b) { return a.modified > b.modified; });
  for (std::size_t i = CAPTURE_KEEP; i < survivors.size(); ++i) ::unlinkat(dir_fd, survivors[i].name.c_str(), 0);
  return {};
}

void purge_captures(const HubState& state) {
  const WallTime now = (*state.clock)();
  if (auto purged = purge_captures_dir(captures_dir(state), now, ::geteuid()); !purged) {
    report_line(SERVER_NAME, "cannot purge captures: " + purged.error().text());
  }
}

std::expected<std::string, HubError> make_capture_path(const std::string& captures, std::string_view app,
                                                       std::string_view stamp) {
  // A "/" fails the character test, so the name stays in the directory; app notes with stamp
  // 20240501T102030456Z gives notes-20240501T102030456Z.png.
  std::string file_name = std::string(app) + "-" + std::string(stamp) + ".png";
  const bool valid =
      !app.empty() && file_name.front() != '.' && std::all_of(file_name.begin(), file_name.end(), is_capture_name_char);
  if (!valid) return std::unexpected(HubError::InvalidPath{std::move(file_name)});
  return join_path(captures, file_name);
}
