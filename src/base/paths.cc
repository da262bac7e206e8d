/*
 * Splits and joins paths by scanning for "/" bytes: path_parent trims trailing slashes before
 * finding the last one, and path_components steps from one separator to the next.
 */
#include "base/paths.h"

#include <algorithm>

std::optional<std::string> path_parent(std::string_view path) {
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  const std::string_view trimmed = path.substr(0, end);
  if (trimmed.empty() || trimmed == "/") return std::nullopt;
  const std::size_t slash = trimmed.rfind('/');
  // No slash left, as in "a/": the parent is the empty string, not nothing.
  if (slash == std::string_view::npos) return std::string();
  std::size_t parent_end = slash;
  while (parent_end > 0 && trimmed[parent_end - 1] == '/') --parent_end;
  // Only slashes before the name, as in "//x": the parent is the root.
  if (parent_end == 0) return std::string("/");
  return std::string(trimmed.substr(0, parent_end));
}

std::string join_path(std::string_view base, std::string_view component) {
  std::string joined(base);
  // An empty base gets no slash, so joining "" and "x" gives "x".
  if (!joined.empty() && joined.back() != '/') joined.push_back('/');
  joined.append(component);
  return joined;
}

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> components;
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view part = path.substr(at, end - at);
    if (!part.empty() && part != ".") components.push_back(part);
    at = end + 1;
  }
  return components;
}
