#pragma once
// Whether a path lies inside a root directory as the file system sees it:
// both are resolved with their symbolic links followed, and the path must be
// the root or lie below it, component by component. Only inspects; nothing is
// opened, created or changed.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "config/hub_error.h"

// At most this many symbolic links are followed in one resolution.
inline constexpr std::size_t MAX_SYMLINKS_FOLLOWED = 40;

// Resolves an absolute path against the real file system, following links
// component by component. A component that cannot be inspected (missing, no
// permission) is kept as written, so a file about to be created can be judged;
// ".." applies to the path resolved so far. A path through /proc/self,
// /proc/thread-self, /dev/fd or /proc/<this process or one of its threads> is
// InvalidPath: what it names depends on the process that uses it, which is not
// this one.
std::expected<std::string, HubError> resolve_real_path(std::string_view path);

// The resolved path when it is `root` (resolved) or lies below it. A relative
// `path` is taken relative to the resolved root.
std::expected<std::string, HubError> ensure_inside_root(std::string_view root, std::string_view path);
