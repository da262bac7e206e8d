#pragma once
// Path texts computed the way Python's posixpath does (expanduser, join,
// dirname, normpath). Texts only: the file system is never consulted; another
// user's home directory comes from the lookup the caller passes.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The home directory of the named user, or none when there is no such user.
using UserHomeLookup = std::function<std::optional<std::string>(std::string_view user)>;

// A leading "~" alone or before "/" becomes the home directory, and a leading
// "~user" the home directory of that user when `user_home` knows one; every
// other text (no home, an unknown user, a tilde further in) is returned
// unchanged. Trailing "/" of the home directory are dropped, and an empty
// result is "/".
std::string expand_home(std::optional<std::string_view> home, std::string_view text,
                        const UserHomeLookup& user_home = {});

// posixpath.join of at least one text: an absolute part replaces what came
// before it.
std::string join_path_text(std::span<const std::string> parts);

// posixpath.dirname: everything up to the last "/", without trailing slashes
// unless it is made only of slashes.
std::string dirname_text(std::string_view text);

// posixpath.normpath: "." and empty parts dropped, ".." folded, two leading
// slashes kept (three or more become one).
std::string normalize_path_text(std::string_view text);

// The parent of a pathlib path: the text is first normalised as pathlib does
// (repeated "/" collapsed except exactly two leading ones, "." parts and
// trailing "/" dropped, ".." kept), then its last part is removed; "/" and "."
// are their own parents.
std::string pathlib_parent_text(std::string_view text);

// `parents[index]` of a pathlib path (a negative index counts from the top);
// none when the index is out of range, where pathlib raises.
std::optional<std::string> pathlib_parents_text(std::string_view text, std::int64_t index);

// pathlib's with_name, with_stem and with_suffix; none where pathlib raises
// (a path without a name, a name that is empty, "." or holds "/", a suffix
// that does not begin with "." or is "." alone).
std::optional<std::string> pathlib_with_name_text(std::string_view text, std::string_view name);
std::optional<std::string> pathlib_with_stem_text(std::string_view text, std::string_view stem);
std::optional<std::string> pathlib_with_suffix_text(std::string_view text, std::string_view suffix);
