#pragma once
// The refused dotted names and the small text rules that go with them.
#include <optional>
#include <string>
#include <string_view>

#include "security/guard_category.h"

// The category of a refused dotted name (exact names and families), compared
// byte for byte on the whole text, after `canonical_module_name`; none for
// every other text.
std::optional<GuardCategory> classify_dotted_name(std::string_view name);

// The name as the public module that re-exports it: posix counts as os,
// posixpath as os.path, _io and _pyio as io, _posixsubprocess as subprocess,
// _socket as socket, and so on (the module itself and every name below it).
// Every lookup of a resolved name in a table goes through it; other names
// come back unchanged.
std::string canonical_module_name(std::string_view name);

// Removes one leading "builtins." or "__builtins__.", so builtins.eval is
// judged as eval.
std::string strip_builtins_prefix(std::string text);

// The name without every trailing ".__call__": calling X.__call__ calls X.
std::string_view without_call_suffix(std::string_view name);

// The member part of "pathlib.<class>.<member>" (possibly empty or dotted).
std::optional<std::string_view> split_pathlib_member(std::string_view name);

// "pathlib." followed by exactly one pathlib class.
bool is_pathlib_class(std::string_view name);

// The calls whose target the write checks judge, by canonical name.
enum class WriteCall { Open, CodecsOpen, OsOpen, ShutilMove, ShutilCopy, PathlibWrite, PathlibOpen };
std::optional<WriteCall> classify_write_call(std::string_view name);

// The calls whose result path folding computes, by canonical name.
enum class PathFunction { PathClass, PathHome, Join, Identity, Dirname, Normpath, Expanduser };
std::optional<PathFunction> classify_path_function(std::string_view name);

// Whether the module or class `name` holds something the guard reasons about:
// builtins, a refused name or family, a write call or a path function (sys,
// whose only refused name is the value sys.modules, does not). Redefining an
// attribute of such an object can change what those names do at run time.
bool holds_guarded_names(std::string_view name);
