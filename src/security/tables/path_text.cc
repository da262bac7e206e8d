/*
 * Computes path texts the way posixpath and pathlib would, working on strings alone. The
 * posixpath-style functions (expand_home, join_path_text, dirname_text, normalize_path_text) each
 * scan the text once. The pathlib-style ones first split the text with path_parts, which drops
 * empty and "." parts, then edit that list of parts and rebuild it with join_path_parts, keeping
 * the leading slashes that leading_slashes counted. The parts are views into the caller's text, so
 * the text must outlive each call's work, but no returned string refers to it.
 */
#include "security/tables/path_text.h"

#include <algorithm>
#include <vector>

std::string expand_home(std::optional<std::string_view> home, std::string_view text, const UserHomeLookup& user_home) {
  if (!text.starts_with('~')) return std::string(text);
  // The user name runs from just after "~" to the first "/". name_end is 1 for "~" or "~/x", which
  // use `home`; "~bob/x" gives name_end 4 and the user "bob".
  const std::size_t name_end = std::min(text.find('/', 1), text.size());
  // Declared at function scope so that `home`, which is pointed at it below, stays valid until the
  // result is built.
  std::optional<std::string> user_directory;
  if (name_end == 1) {
    if (!home) return std::string(text);
  } else {
    if (!user_home) return std::string(text);
    user_directory = user_home(text.substr(1, name_end - 1));
    if (!user_directory) return std::string(text);
    home = *user_directory;
  }
  // Trailing slashes are dropped before the rest is appended: home "/home/a/" with "~/x" gives
  // "/home/a/x", and home "/" with "~" gives "", which becomes "/".
  std::string_view base = *home;
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string expanded(base);
  expanded.append(text.substr(name_end));
  if (expanded.empty()) expanded = "/";
  return expanded;
}

// An empty span gives "". For {"a", "b/", "/c", "d"} the text goes "a", "a/b/", "/c", "/c/d". An
// empty later part adds only a slash, so "a" followed by "" gives "a/".
std::string join_path_text(std::span<const std::string> parts) {
  std::string joined = parts.empty() ? std::string() : parts.front();
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (part.starts_with('/')) {
      joined = part;
      continue;
    }
    if (!joined.empty() && !joined.ends_with('/')) joined.push_back('/');
    joined.append(part);
  }
  return joined;
}

std::string dirname_text(std::string_view text) {
  const std::size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  // The head keeps its last slash so that a head made only of slashes survives: "a//b" gives "a",
  // "/a" gives "/", "//a" gives "//", and "a" gives "".
  std::string_view head = text.substr(0, slash + 1);
  if (head.find_first_not_of('/') != std::string_view::npos) {
    while (head.ends_with('/')) head.remove_suffix(1);
  }
  return std::string(head);
}

namespace {

// POSIX keeps exactly two leading slashes and folds three or more into one.
std::size_t leading_slashes(std::string_view text) {
  if (!text.starts_with('/')) return 0;
  return text.starts_with("//") && !text.starts_with("///") ? 2 : 1;
}

// The parts between slashes, without empty and "." parts.
std::vector<std::string_view> path_parts(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  // The `<=` lets the part after the last slash be read, and `at` jumps past each slash, so "a/b/"
  // yields "a", "b" and an empty part that is skipped.
  while (at <= text.size()) {
    std::size_t end = text.find('/', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(at, end - at);
    at = end + 1;
    if (!part.empty() && part != ".") parts.push_back(part);
  }
  return parts;
}

// The leading slashes and the parts joined by "/", or "." when both are empty.
std::string join_path_parts(std::size_t leading, const std::vector<std::string_view>& parts) {
  std::string joined(leading, '/');
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined.push_back('/');
    joined.append(parts[i]);
  }
  if (joined.empty()) joined = ".";
  return joined;
}

}  // namespace

std::string normalize_path_text(std::string_view text) {
  const std::size_t leading = leading_slashes(text);
  std::vector<std::string_view> kept;
  for (const std::string_view part : path_parts(text)) {
    // A ".." cancels the kept part before it unless that part is ".." too. With nothing to cancel,
    // it is kept for a relative path and dropped for an absolute one, since root has no parent:
    // "a/../../b" gives "../b" and "/../x" gives "/x".
    if (part != "..") {
      kept.push_back(part);
    } else if (!kept.empty() && kept.back() != "..") {
      kept.pop_back();
    } else if (leading == 0) {
      kept.push_back(part);
    }
  }
  return join_path_parts(leading, kept);
}

std::string pathlib_parent_text(std::string_view text) {
  // Unlike normalize_path_text, ".." stays an ordinary part here, so "a/.." has the parent "a". An
  // empty list rebuilds as "/" or ".".
  std::vector<std::string_view> parts = path_parts(text);
  if (!parts.empty()) parts.pop_back();
  return join_path_parts(leading_slashes(text), parts);
}

std::optional<std::string> pathlib_parents_text(std::string_view text, std::int64_t index) {
  std::vector<std::string_view> parts = path_parts(text);
  // A path of n parts has n parents (the last is "/" or ".").
  const auto count = static_cast<std::int64_t>(parts.size());
  // "/a/b/c" has 3 parents: index 0 keeps 2 parts ("/a/b"), index 2 or -1 keeps none ("/"), and 3
  // or -4 is out of range.
  if (index < 0) index += count;
  if (index < 0 || index >= count) return std::nullopt;
  parts.resize(static_cast<std::size_t>(count - 1 - index));
  return join_path_parts(leading_slashes(text), parts);
}

namespace {

// pathlib's suffix: from the last "." of the name, unless that dot begins or
// ends it.
std::string_view name_suffix(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // ".bashrc" and "a." have no suffix; "a.tar.gz" has ".gz".
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  return name.substr(dot);
}

// The name of a pathlib path: its last part, empty for "/" and ".".
std::string_view last_part(std::string_view text) {
  const std::vector<std::string_view> parts = path_parts(text);
  return parts.empty() ? std::string_view() : parts.back();
}

}  // namespace

std::optional<std::string> pathlib_with_name_text(std::string_view text, std::string_view name) {
  std::vector<std::string_view> parts = path_parts(text);
  if (parts.empty() || name.empty() || name == "." || name.find('/') != std::string_view::npos) return std::nullopt;
  // The last part becomes a view of `name`, so `name` must live until join_path_parts has copied
  // it.
  parts.back() = name;
  return join_path_parts(leading_slashes(text), parts);
}

std::optional<std::string> pathlib_with_stem_text(std::string_view text, std::string_view stem) {
  std::string name(stem);
  // The current name's suffix goes onto the new stem: "d/a.txt" with stem "b" gives "d/b.txt". A
  // path with no name is refused by pathlib_with_name_text.
  name.append(name_suffix(last_part(text)));
  return pathlib_with_name_text(text, name);
}

std::optional<std::string> pathlib_with_suffix_text(std::string_view text, std::string_view suffix) {
  if (suffix.find('/') != std::string_view::npos || suffix == "." || (!suffix.empty() && !suffix.starts_with('.'))) {
    return std::nullopt;
  }
  // last_part returns a view into `text`, not into its discarded list of parts, so the view stays
  // valid here.
  const std::string_view name = last_part(text);
  // Only the last suffix is replaced: "d/a.tar.gz" with ".zip" gives "d/a.tar.zip", and an empty
  // suffix removes it, so "a.txt" becomes "a".
  std::string renamed(name.substr(0, name.size() - name_suffix(name).size()));
  renamed.append(suffix);
  return pathlib_with_name_text(text, renamed);
}
