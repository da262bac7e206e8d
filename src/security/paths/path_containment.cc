/*
 * Resolves absolute paths against the live file system and checks that a resolved path stays under
 * a resolved root. resolve_real_path keeps a queue of components still to walk and a prefix
 * resolved so far. Each symbolic link it meets is read, and the components of its target are put
 * at the front of the queue, so they are walked before the rest. ensure_inside_root resolves both
 * the root and the path through it, then compares them component by component.
 */
#include "security/paths/path_containment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "base/paths.h"

namespace {

// The parent of a resolved absolute path. Both "/" and a path with one component such as "/etc"
// give "/", so ".." never climbs above the root.
std::string parent_of(const std::string& resolved) {
  const std::size_t slash = resolved.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : resolved.substr(0, slash);
}

// The target of a symbolic link, whatever its length.
std::expected<std::string, SystemError> read_link(const std::string& path) {
  // Starts at 256 bytes and doubles whenever readlink fills the whole buffer, because a full
  // buffer may hide a target that was cut short. readlink adds no NUL, so the length it returns is
  // the size of the text.
  std::string target(256, '\0');
  while (true) {
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return std::unexpected(SystemError::last());
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

bool is_decimal(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Directories that name the process looking at them: resolved here they show
// this process, while the path is used by another one (a script's
// application). /proc/<n> is this process when n is its id or one of its
// threads' ids.
bool names_own_process(const std::string& path) {
  if (path == "/proc/self" || path == "/proc/thread-self" || path == "/dev/fd") return true;
  constexpr std::string_view PROC = "/proc/";
  if (!path.starts_with(PROC)) return false;
  const std::string_view id = std::string_view(path).substr(PROC.size());
  if (!is_decimal(id)) return false;
  if (id == std::to_string(::getpid())) return true;
  struct stat status {};
  // Any other decimal id counts as this process only when it appears under this process's task
  // directory, that is, when it is one of its threads.
  return ::stat(("/proc/self/task/" + std::string(id)).c_str(), &status) == 0;
}

}  // namespace

std::expected<std::string, HubError> resolve_real_path(std::string_view path) {
  // A NUL byte would silently shorten every path handed to the system.
  if (!is_absolute(path) || path.find('\0') != std::string_view::npos) {
    return std::unexpected(HubError::InvalidPath{std::string(path)});
  }
  // Link targets are spliced onto the front of this queue, so it can grow while it is being
  // drained.
  std::deque<std::string> queue;
  for (std::string_view component : path_components(path)) queue.emplace_back(component);
  std::string resolved = "/";
  std::size_t links_followed = 0;
  while (!queue.empty()) {
    const std::string component = std::move(queue.front());
    queue.pop_front();
    // Example: with /a/l a link to /x/y, the path /a/l/.. first resolves to /x/y and then to /x,
    // not to /a.
    if (component == "..") {
      resolved = parent_of(resolved);
      continue;
    }
    std::string candidate = join_path(resolved, component);
    // Checked on every prefix, including those reached through a link, so a link whose target is
    // /proc/self is refused as well.
    if (names_own_process(candidate)) return std::unexpected(HubError::InvalidPath{std::string(path)});
    struct stat status {};
    // lstat, not stat, so the link itself is seen rather than what it points to.
    if (::lstat(candidate.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
      resolved = std::move(candidate);
      continue;
    }
    // Counts links over the whole resolution, not per component. Once 40 have been followed the
    // next one is refused, which also ends a loop such as a link that points to itself.
    if (links_followed == MAX_SYMLINKS_FOLLOWED) return std::unexpected(HubError::InvalidPath{std::string(path)});
    auto target = read_link(candidate);
    if (!target) return std::unexpected(HubError::Io{"resolve", target.error(), candidate});
    // A relative target is resolved against the link's directory. That directory is still in
    // `resolved`, because the link's own name was never appended.
    if (is_absolute(*target)) resolved.assign(1, '/');
    ++links_followed;
    const std::vector<std::string_view> parts = path_components(*target);
    // Pushed in reverse so the target's components leave the queue in their own order, ahead of
    // the components that followed the link.
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) queue.emplace_front(*part);
  }
  return resolved;
}

std::expected<std::string, HubError> ensure_inside_root(std::string_view root, std::string_view path) {
  if (!is_absolute(root)) return std::unexpected(HubError::InvalidPath{std::string(root)});
  auto resolved_root = resolve_real_path(root);
  if (!resolved_root) return std::unexpected(std::move(resolved_root.error()));
  std::string candidate;
  if (is_absolute(path)) {
    candidate = std::string(path);
  } else {
    candidate = *resolved_root;
    // An empty relative path stands for the root itself.
    if (!path.empty()) candidate = join_path(candidate, path);
  }
  auto resolved = resolve_real_path(candidate);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  // Components are compared rather than text, so /srv/data2 does not count as inside /srv/data.
  const std::vector<std::string_view> root_parts = path_components(*resolved_root);
  const std::vector<std::string_view> parts = path_components(*resolved);
  const bool inside =
      parts.size() >= root_parts.size() && std::equal(root_parts.begin(), root_parts.end(), parts.begin());
  if (!inside) return std::unexpected(HubError::PathEscapes{*resolved_root, std::string(path)});
  return std::move(*resolved);
}
