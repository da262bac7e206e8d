#pragma once
// The calls that create, change, move or link a file, as data: for each, the
// arguments that are written (by position and keyword), the argument that is
// a mode and the mode letters that make it write.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

// An argument by position and keyword. Position 0 of a method is the object
// it is called on (`self`); KEYWORD_ONLY arguments have no position.
inline constexpr std::uint32_t KEYWORD_ONLY = 0xFFFF;
struct ArgumentSlot {
  std::uint32_t position = KEYWORD_ONLY;
  std::string_view keyword;
};

// How a call decides whether it writes: always, or by a mode argument holding
// one of the write letters (os.open's flags are judged on their own).
enum class WriteMode { Always, Letters, OsFlags };

// What a missing target means: the call fails (nothing), it writes into the
// current directory (a relative path), or into a directory the application's
// environment chooses (not statically verifiable).
enum class MissingTarget { Nothing, CurrentDirectory, Unknown };

// What a target's text names: a path, a `file:` URL, or an SQLite database
// (":memory:" and "" name no file); a `file:` URL names the paths that
// `file_url_paths` (file_urls.h) gives.
enum class TargetForm { Path, FileUrl, Database };

// What an extraction writes besides its destination: a tar archive's members
// may name any path (`../x`, an absolute name, a link) unless a filter that
// keeps them inside is given; a zip archive's names are made safe by zipfile
// itself. `ByFormat` (shutil.unpack_archive) is a tar extraction unless its
// format, or its file's name, says zip.
enum class ArchiveMembers { None, Tar, ByFormat };

struct WriteCallSpec {
  std::string_view name;   // the canonical callee, or "<class>.<method>"
  std::string_view label;  // the name in messages; empty: the callee
  std::array<ArgumentSlot, 2> targets;
  WriteMode mode = WriteMode::Always;
  ArgumentSlot mode_slot;
  std::string_view write_letters;
  bool writes_without_mode = false;
  MissingTarget missing = MissingTarget::Nothing;
  TargetForm form = TargetForm::Path;
  // A temporary file's name: its directory (targets[0]) joined with its
  // prefix, random letters and its suffix.
  ArgumentSlot name_prefix;
  ArgumentSlot name_suffix;
  // A copy that keeps links when `link_switch` holds `keeps_links` makes a
  // new link to where its source points: the source is judged as a link's
  // target is.
  ArgumentSlot link_source;
  ArgumentSlot link_switch;
  bool keeps_links = false;
  ArchiveMembers members = ArchiveMembers::None;
};

// The write call of a canonical callee name; pathlib's classes all count as
// pathlib.Path, and every shutil.copy* function but copyfileobj as one.
const WriteCallSpec* find_write_call(std::string_view name);

// The archive class (zipfile.ZipFile, tarfile.TarFile) whose objects a call
// of the canonical callee opens, by its row; none for every other callee.
std::optional<std::string_view> opened_archive_class(std::string_view name);

// Whether some write call's name has this first component (os, zipfile,
// gi), so that other names cost no search of the table.
bool is_write_call_module(std::string_view first_component);

// The classes whose objects have write methods, by the name the table gives
// them.
inline constexpr std::string_view OBJECT_CLASSES[] = {
    "pathlib.Path", "zipfile.ZipFile", "tarfile.TarFile", "gi.repository.Gio.File", "com.sun.star.ucb.SimpleFileAccess",
};

// The write method `method` of objects of `object_class`
// ("zipfile.ZipFile", "pathlib.Path", ...).
const WriteCallSpec* find_write_method(std::string_view object_class, std::string_view method);

// Whether some write call lies below the module or class `object` (tempfile
// holds tempfile.mkstemp, logging holds logging.FileHandler): redefining a
// name there changes what the write checks read.
bool holds_write_calls(std::string_view object);

// Whether some write call is a method of this name, so that other method
// calls cost no search for the object's origin.
bool is_write_method_name(std::string_view method);

// Whether some write call of the table lies below the module (sqlite3.connect
// below sqlite3), so that a star import of it binds one.
bool holds_write_calls(std::string_view module);
