#pragma once
// The refused dotted names and the small text rules that go with them.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "security/tables/guard_category.h"
#include "security/tables/pathlib_names.h"

// The category of a refused dotted name (exact names and families), compared
// byte for byte on the whole text, after `canonical_module_name`; a private
// member (`os._execvpe`, `shutil._rmtree_unsafe`) has the category of its
// public sibling (`_x`: `x`, or a part of `x` before an underscore); none for
// every other text.
std::optional<GuardCategory> classify_dotted_name(std::string_view name);

// Whether the name is, or lies below, a module of a refused family that shares
// none of its power (urllib.parse): no family covers it, and reading it from
// the refused package is no read of the package's power.
bool is_harmless_family_member(std::string_view name);

// Whether the module, inside a refused family, is imported for its harmless
// members (importlib.metadata): importing it runs nothing, and each name read
// from it is judged where it is read (`version` allowed, `entry_points` not).
bool is_judged_by_its_reads(std::string_view module);

// The category of an attribute refused on whatever object it is read
// (`__globals__`, a frame's `f_back`, an event loop's `create_server`), also
// of its private siblings (`_create_server_getaddrinfo`).
std::optional<GuardCategory> classify_attribute_name(std::string_view attribute);

// Whether a method name may name a helper of a class's write calls: a private
// name (`_extract_member`) or a member of the table of write helpers
// (`makefile`), so that other method calls cost no search.
bool is_write_helper_name(std::string_view method);

// Whether the name is where imports look for modules: sys.path,
// sys.path_hooks, sys.meta_path, sys.path_importer_cache, or the `__path__`
// of any package. Reading one is harmless; changing one makes a later import
// run code the guard never reads.
bool is_module_search_path(std::string_view name);

// Whether reading the module's namespace as a dictionary (`os.__dict__`,
// `vars(os)`) reaches something the guard judges: the builtins, the script's
// own `__main__`, a refused module, a module with refused names below it, or
// a module of the write checks.
bool is_guarded_namespace(std::string_view module);

// The names a star import of the module binds when the tables list them all:
// pathlib's classes for pathlib (its `__all__`). None for any other module,
// whose star import may bind any name.
std::optional<std::span<const std::string_view>> listed_star_exports(std::string_view module);

// The name as the public module that re-exports it: posix counts as os,
// posixpath as os.path, _io and _pyio as io, _posixsubprocess as subprocess,
// _socket as socket, _ctypes as ctypes, _ssl as ssl, _pickle as pickle, and
// so on (the module itself and every name below it). Every lookup of a
// resolved name in a table goes through it; other names come back unchanged.
std::string canonical_module_name(std::string_view name);

// Removes one leading "builtins." or "__builtins__.", so builtins.eval is
// judged as eval.
std::string strip_builtins_prefix(std::string text);

// The name without every trailing ".__call__": calling X.__call__ calls X.
std::string_view without_call_suffix(std::string_view name);

// The calls whose result path folding computes, by canonical name.
enum class PathFunction { PathClass, PathHome, Join, Identity, Dirname, Normpath, Expanduser, ToFileUrl, FromFileUrl };
std::optional<PathFunction> classify_path_function(std::string_view name);

// Whether redefining an attribute of the module or class `name` can change
// what the guard reads a script to do: the builtins or the script's own
// `__main__`, a refused module or family, or a holder of a write call or a
// path function. A module that merely holds a refused name elsewhere (sys with
// sys.modules, logging with logging.config) does not: that name stays refused.
bool holds_guarded_names(std::string_view name);
