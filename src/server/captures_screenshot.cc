/*
 * Decides whether a screenshot path reported by a module is handed out. verify_screenshot resolves
 * the path against the captures directory, opens it and checks the opened file's owner and size,
 * narrowing its mode; accept_screenshot turns a refusal into a warning and removes the refused
 * entry when it lies directly in the directory.
 */
#include "server/captures_screenshot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/effective_uid.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "config/private_files.h"
#include "security/paths/path_containment.h"

namespace {

std::expected<std::string, HubError> verify_screenshot(const std::string& captures, std::string_view reported) {
  if (reported.empty() || reported.front() != '/') return std::unexpected(HubError::InvalidPath{std::string(reported)});
  auto resolved = ensure_inside_root(captures, reported);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  const std::string path(reported);
  // Owner, size and mode all come from this descriptor, so they describe the file actually opened
  // rather than a second lookup of the path.
  auto file = open_nofollow(path, OpenMode::Read);
  if (!file) return std::unexpected(std::move(file.error()));
  struct stat status {};
  if (::fstat(file->get(), &status) != 0) return std::unexpected(HubError::Io{"inspect", SystemError::last(), path});
  if (status.st_uid != effective_uid()) return std::unexpected(HubError::NotOwned{path});
  if (static_cast<std::uint64_t>(status.st_size) > SCREENSHOT_MAX_BYTES) {
    return std::unexpected(HubError::TooLarge{SCREENSHOT_MAX_BYTES, path});
  }
  if (auto narrowed = restrict_capture_mode(file->get(), status.st_mode & 07777, path); !narrowed) {
    return std::unexpected(std::move(narrowed.error()));
  }
  // The resolved path, not the reported text, is what gets handed out.
  return std::move(*resolved);
}

// Removes a refused entry (a file or a link, never a directory) that lies
// directly in the captures directory, so it does not stay there.
void remove_refused(const std::string& captures, std::string_view reported) {
  std::vector<std::string_view> parts = path_components(reported);
  if (parts.empty() || parts.back() == "..") return;
  const std::string_view name = parts.back();
  parts.pop_back();
  // Only a direct child qualifies: with captures /r/captures, /r/captures/a.png matches once its
  // last part is dropped, while /r/captures/sub/a.png does not.
  if (parts != path_components(captures)) return;
  const std::string entry = join_path(captures, name);
  struct stat status {};
  // lstat keeps a link from being followed, so unlink removes the link itself.
  if (::lstat(entry.c_str(), &status) != 0 || S_ISDIR(status.st_mode)) return;
  ::unlink(entry.c_str());
}

}  // namespace

std::optional<std::string> accept_screenshot(const std::string& captures, std::vector<std::string>& warnings,
                                             std::string_view reported) {
  auto accepted = verify_screenshot(captures, reported);
  if (!accepted) {
    remove_refused(captures, reported);
    warnings.push_back("screenshot refused: " + accepted.error().text());
    return std::nullopt;
  }
  // This refusal leaves the file in place and adds no warning.
  if (!is_valid_utf8(*accepted)) return std::nullopt;
  return std::move(*accepted);
}

std::expected<void, HubError> restrict_capture_mode(int fd, std::uint32_t mode, const std::string& path) {
  // 0640 has group bits and becomes 0600, retried while interrupted; 0600 or 0400 is left as it
  // is.
  if ((mode & 077) == 0) return {};
  while (::fchmod(fd, 0600) != 0) {
    if (errno != EINTR) return std::unexpected(HubError::Io{"restrict", SystemError::last(), path});
  }
  return {};
}
