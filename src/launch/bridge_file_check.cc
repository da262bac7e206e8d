/*
 * Opens the script without following a final symbolic link and checks owner and mode with fstat on
 * that open file, so the checks describe the file actually opened and not whatever the name points
 * to later.
 */
#include "launch/bridge_file_check.h"

#include <sys/stat.h>

#include "config/base_dirs.h"
#include "config/private_files.h"

namespace {

constexpr uid_t ROOT_UID = 0;
// Write bits for group and others: mode 0664 is refused, while 0644 and 0755 pass.
constexpr mode_t GROUP_OTHER_WRITE = 022;

}  // namespace

std::expected<void, HubError> check_bridge_file(const std::string& path, uid_t uid) {
  if (!is_absolute_path(path)) return std::unexpected(HubError::InvalidPath{path});
  auto file = open_nofollow(path, OpenMode::Read);
  if (!file) return std::unexpected(file.error());
  struct stat status {};
  if (::fstat(file->get(), &status) != 0) return std::unexpected(HubError::Io{"inspect", SystemError::last(), path});
  if (status.st_uid != uid && status.st_uid != ROOT_UID) return std::unexpected(HubError::NotOwned{path});
  if ((status.st_mode & GROUP_OTHER_WRITE) != 0) {
    // Masking with 07777 drops the file-type bits, so the error shows only the permissions, e.g.
    // 0664.
    return std::unexpected(HubError::GroupWritable{static_cast<std::uint32_t>(status.st_mode & 07777), path});
  }
  return {};
}
