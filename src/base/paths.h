#pragma once
// Paths are byte strings: these split and join them by their "/" bytes alone,
// without asking the file system.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The parent of a path as the usual path-parent rule gives it, or nothing for
// "/" and for a path without a name component.
std::optional<std::string> path_parent(std::string_view path);

// Joins one component with exactly one "/" between them.
std::string join_path(std::string_view base, std::string_view component);

// The parts between "/" bytes, without empty and "." parts; ".." is kept.
std::vector<std::string_view> path_components(std::string_view path);
