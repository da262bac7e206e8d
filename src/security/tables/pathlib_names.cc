/*
 * Recognises names of the form "pathlib.<class>" and "pathlib.<class>.<member>" against one fixed
 * list of pathlib class names, and exposes that list.
 */
#include "security/tables/pathlib_names.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::array<std::string_view, 6> PATHLIB_CLASSES = {
    "Path", "PurePath", "PosixPath", "WindowsPath", "PurePosixPath", "PureWindowsPath",
};

constexpr std::string_view PATHLIB_PREFIX = "pathlib.";

bool is_pathlib_class_name(std::string_view name) {
  return std::find(PATHLIB_CLASSES.begin(), PATHLIB_CLASSES.end(), name) != PATHLIB_CLASSES.end();
}

}  // namespace

std::optional<std::string_view> split_pathlib_member(std::string_view name) {
  if (!name.starts_with(PATHLIB_PREFIX)) return std::nullopt;
  const std::string_view rest = name.substr(PATHLIB_PREFIX.size());
  // Only the first dot after the prefix splits. "pathlib.Path.open" gives "open" and
  // "pathlib.Path." gives "", while "pathlib.Path" (no dot) and "pathlib.Foo.x" (no such class)
  // give none.
  const std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  if (!is_pathlib_class_name(rest.substr(0, dot))) return std::nullopt;
  return rest.substr(dot + 1);
}

bool is_pathlib_class(std::string_view name) {
  // The whole rest must be a class name, so "pathlib.Path.open" is not a class.
  return name.starts_with(PATHLIB_PREFIX) && is_pathlib_class_name(name.substr(PATHLIB_PREFIX.size()));
}

// The array has static storage, so the returned span stays valid for the whole program.
std::span<const std::string_view> pathlib_class_names() { return PATHLIB_CLASSES; }
