/*
 * Holds every call the write checks recognise as a compile-time array, together with the lookups
 * over it. Each row starts from writes() and is then adjusted by small constexpr helpers, each
 * setting one group of WriteCallSpec fields, so a row reads as a chain describing its call.
 * find_write_call maps every pathlib class onto the pathlib.Path rows and sends shutil.copy*
 * functions that have no row of their own to one shared row. find_write_method and
 * opened_archive_class look rows up by exact name. The module and method name sets are built from
 * the array on first use, so adding a row updates them too.
 */
#include "security/tables/write_call_table.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>

#include "security/tables/pathlib_names.h"

namespace {

// The default slot has position KEYWORD_ONLY and no keyword; single-target rows use it as their
// absent second target.
constexpr ArgumentSlot NONE{};
// Position 0 of a method is the object it is called on, so a row whose target is SELF judges the
// receiver itself, such as a pathlib.Path or Gio.File.
constexpr ArgumentSlot SELF{0, "self"};
// The letters that make an open-like call write under WriteMode::Letters. The "+" covers update
// modes such as "r+".
constexpr std::string_view OPEN_LETTERS = "wax+";
// opened_archive_class recognises archive rows by comparing a row's letters with exactly this
// text. A non-archive row given "wax" would therefore count as opening an archive, and an archive
// row given other letters would not.
constexpr std::string_view ARCHIVE_LETTERS = "wax";

// The archive class whose objects the opening rows of a module make.
struct ArchiveModule {
  // The prefix includes its dot, so "tarfile." matches tarfile.open but not a module whose name
  // merely begins with "tarfile".
  std::string_view module;
  std::string_view object_class;
};
// tarfile.open and the TarFile class methods yield tarfile.TarFile; zipfile.PyZipFile yields
// zipfile.ZipFile, whose methods the table lists.
constexpr ArchiveModule ARCHIVE_MODULES[] = {{"zipfile.", "zipfile.ZipFile"}, {"tarfile.", "tarfile.TarFile"}};
// "r" is not among these letters, so a read-only dbm flag never writes.
constexpr std::string_view DBM_LETTERS = "cwn";

constexpr WriteCallSpec writes(std::string_view name, std::string_view label, ArgumentSlot target,
                               ArgumentSlot second = NONE) {
  // The base of every row: mode stays Always, form Path and a missing target Nothing, so a row
  // built only by writes() writes its targets on every call.
  WriteCallSpec spec;
  spec.name = name;
  spec.label = label;
  spec.targets = {target, second};
  return spec;
}

constexpr WriteCallSpec writes_by_mode(std::string_view name, std::string_view label, ArgumentSlot target,
                                       ArgumentSlot mode, std::string_view letters) {
  // The call then writes only when its mode argument holds one of `letters`. For example, open(f,
  // "r") does not write, and open(f, "a") does.
  WriteCallSpec spec = writes(name, label, target);
  spec.mode = WriteMode::Letters;
  spec.mode_slot = mode;
  spec.write_letters = letters;
  return spec;
}

// A target that the call defaults when it is missing.
constexpr WriteCallSpec defaulting(WriteCallSpec spec, MissingTarget missing) {
  // Only the extraction rows (CurrentDirectory) and the tempfile rows (Unknown) change this from
  // Nothing.
  spec.missing = missing;
  return spec;
}

// os.open writes by its flags.
constexpr WriteCallSpec with_os_flags(WriteCallSpec spec) {
  // The flags value is read from position 1 or keyword "flags"; which bits write is set by
  // WRITE_FLAG_BITS.
  spec.mode = WriteMode::OsFlags;
  spec.mode_slot = {1, "flags"};
  return spec;
}

constexpr WriteCallSpec writing_without_mode(WriteCallSpec spec) {
  // Only the dbm.dumb.open row sets this flag.
  spec.writes_without_mode = true;
  return spec;
}

constexpr WriteCallSpec named_form(WriteCallSpec spec, TargetForm form) {
  // Only the SimpleFileAccess rows (through file_access) use FileUrl, and only sqlite3.connect
  // uses Database.
  spec.form = form;
  return spec;
}

// tempfile's functions take suffix, prefix and dir in this order.
constexpr WriteCallSpec temporary(std::string_view name, std::uint32_t suffix_position) {
  // The directory slot sits two places after the suffix. mkstemp(suffix, prefix, dir) gives
  // positions 0, 1, 2, and NamedTemporaryFile, which takes four arguments first, gives 4, 5, 6.
  // The label is empty, so messages use the callee, and an omitted dir counts as Unknown.
  WriteCallSpec spec = defaulting(writes(name, "", {suffix_position + 2, "dir"}), MissingTarget::Unknown);
  spec.name_suffix = {suffix_position, "suffix"};
  spec.name_prefix = {suffix_position + 1, "prefix"};
  return spec;
}

// A copy whose switch, when it holds `keeps`, copies a link as a link.
constexpr WriteCallSpec keeping_links(WriteCallSpec spec, ArgumentSlot link_switch, bool keeps) {
  // Every copy row's source is its first argument "src". shutil.copy keeps a link when
  // follow_symlinks is False, so `keeps` is false for it; copytree keeps links when symlinks, its
  // third argument, is True.
  spec.link_source = {0, "src"};
  spec.link_switch = link_switch;
  spec.keeps_links = keeps;
  return spec;
}

constexpr WriteCallSpec extracting(WriteCallSpec spec, ArchiveMembers members) {
  // Only the tar extraction rows and shutil.unpack_archive set members; zip extractions keep None.
  spec.members = members;
  return spec;
}

// A Gio.File method writes the file object it is called on, so its only target is SELF.
constexpr WriteCallSpec gio_file(std::string_view name, std::string_view label) { return writes(name, label, SELF); }

constexpr WriteCallSpec file_access(std::string_view name, std::string_view label, ArgumentSlot target,
                                    ArgumentSlot second = NONE) {
  // Position 0 is the SimpleFileAccess object, so the first URL argument of these methods sits at
  // position 1.
  return named_form(writes(name, label, target, second), TargetForm::FileUrl);
}

// Rows are searched in order, and the first row with an equal name wins. For methods, self counts
// as position 0, which is why ZipFile.extract's path is at 2 (self, member, path) and extractall's
// is at 1.
constexpr WriteCallSpec WRITE_CALLS[] = {
    writes_by_mode("open", "open()", {0, "file"}, {1, "mode"}, OPEN_LETTERS),
    writes_by_mode("io.open", "open()", {0, "file"}, {1, "mode"}, OPEN_LETTERS),
    writes_by_mode("codecs.open", "open()", {0, "filename"}, {1, "mode"}, OPEN_LETTERS),
    writes_by_mode("io.FileIO", "", {0, "file"}, {1, "mode"}, OPEN_LETTERS),
    with_os_flags(writes("os.open", "os.open", {0, "path"})),
    // Moves and links: both ends.
    writes("shutil.move", "shutil.move", {0, "src"}, {1, "dst"}),
    writes("os.rename", "", {0, "src"}, {1, "dst"}),
    writes("os.renames", "", {0, "old"}, {1, "new"}),
    writes("os.replace", "", {0, "src"}, {1, "dst"}),
    writes("os.link", "", {0, "src"}, {1, "dst"}),
    writes("os.symlink", "", {0, "src"}, {1, "dst"}),
    writes("pathlib.Path.rename", "Path.rename", SELF, {1, "target"}),
    writes("pathlib.Path.replace", "Path.replace", SELF, {1, "target"}),
    writes("pathlib.Path.symlink_to", "Path.symlink_to", SELF, {1, "target"}),
    writes("pathlib.Path.hardlink_to", "Path.hardlink_to", SELF, {1, "target"}),
    // The older form of hardlink_to: the link is made at `target`.
    writes("pathlib.Path.link_to", "Path.link_to", SELF, {1, "target"}),
    // Copies that may keep a link as a link (the other shutil.copy* below).
    keeping_links(writes("shutil.copy", "", {1, "dst"}), {KEYWORD_ONLY, "follow_symlinks"}, false),
    keeping_links(writes("shutil.copy2", "", {1, "dst"}), {KEYWORD_ONLY, "follow_symlinks"}, false),
    keeping_links(writes("shutil.copyfile", "", {1, "dst"}), {KEYWORD_ONLY, "follow_symlinks"}, false),
    keeping_links(writes("shutil.copytree", "", {1, "dst"}), {2, "symlinks"}, true),
    // Changes.
    writes("os.truncate", "", {0, "path"}),
    writes("os.mkdir", "", {0, "path"}),
    writes("os.makedirs", "", {0, "name"}),
    writes("os.mkfifo", "", {0, "path"}),
    writes("os.mknod", "", {0, "path"}),
    writes("pathlib.Path.touch", "Path.touch", SELF),
    writes("pathlib.Path.mkdir", "Path.mkdir", SELF),
    writes("pathlib.Path.write_text", "write_text", SELF),
    writes("pathlib.Path.write_bytes", "write_bytes", SELF),
    writes_by_mode("pathlib.Path.open", "Path.open()", SELF, {1, "mode"}, OPEN_LETTERS),
    // Temporary files, by the directory they are made in.
    temporary("tempfile.mkstemp", 0),
    temporary("tempfile.mkdtemp", 0),
    temporary("tempfile.TemporaryDirectory", 0),
    temporary("tempfile.NamedTemporaryFile", 4),
    temporary("tempfile.TemporaryFile", 4),
    temporary("tempfile.SpooledTemporaryFile", 5),
    // Archives: written by their file, extracted into their destination.
    writes_by_mode("zipfile.ZipFile", "", {0, "file"}, {1, "mode"}, ARCHIVE_LETTERS),
    writes_by_mode("zipfile.PyZipFile", "", {0, "file"}, {1, "mode"}, ARCHIVE_LETTERS),
    writes_by_mode("tarfile.open", "", {0, "name"}, {1, "mode"}, ARCHIVE_LETTERS),
    writes_by_mode("tarfile.TarFile", "", {0, "name"}, {1, "mode"}, ARCHIVE_LETTERS),
    // A class method: its first argument is the name.
    writes_by_mode("tarfile.TarFile.open", "tarfile.open", {0, "name"}, {1, "mode"}, ARCHIVE_LETTERS),
    writes_by_mode("tarfile.TarFile.taropen", "TarFile.taropen", {0, "name"}, {1, "mode"}, ARCHIVE_LETTERS),
    writes_by_mode("tarfile.TarFile.gzopen", "TarFile.gzopen", {0, "name"}, {1, "mode"}, ARCHIVE_LETTERS),
    writes_by_mode("tarfile.TarFile.bz2open", "TarFile.bz2open", {0, "name"}, {1, "mode"}, ARCHIVE_LETTERS),
    writes_by_mode("tarfile.TarFile.xzopen", "TarFile.xzopen", {0, "name"}, {1, "mode"}, ARCHIVE_LETTERS),
    defaulting(writes("zipfile.ZipFile.extract", "ZipFile.extract", {2, "path"}), MissingTarget::CurrentDirectory),
    defaulting(writes("zipfile.ZipFile.extractall", "ZipFile.extractall", {1, "path"}),
               MissingTarget::CurrentDirectory),
    extracting(
        defaulting(writes("tarfile.TarFile.extract", "TarFile.extract", {2, "path"}), MissingTarget::CurrentDirectory),
        ArchiveMembers::Tar),
    extracting(defaulting(writes("tarfile.TarFile.extractall", "TarFile.extractall", {1, "path"}),
                          MissingTarget::CurrentDirectory),
               ArchiveMembers::Tar),
    extracting(defaulting(writes("shutil.unpack_archive", "", {1, "extract_dir"}), MissingTarget::CurrentDirectory),
               ArchiveMembers::ByFormat),
    writes("shutil.make_archive", "", {0, "base_name"}),
    // Files that libraries open for writing.
    writes("logging.FileHandler", "", {0, "filename"}),
    writes("logging.handlers.BaseRotatingHandler", "", {0, "filename"}),
    writes("logging.handlers.RotatingFileHandler", "", {0, "filename"}),
    writes("logging.handlers.TimedRotatingFileHandler", "", {0, "filename"}),
    writes("logging.handlers.WatchedFileHandler", "", {0, "filename"}),
    writes("logging.basicConfig", "", {KEYWORD_ONLY, "filename"}),
    named_form(writes("sqlite3.connect", "", {0, "database"}), TargetForm::Database),
    writes_by_mode("dbm.open", "", {0, "file"}, {1, "flag"}, DBM_LETTERS),
    writes_by_mode("dbm.gnu.open", "", {0, "filename"}, {1, "flag"}, DBM_LETTERS),
    writes_by_mode("dbm.ndbm.open", "", {0, "filename"}, {1, "flag"}, DBM_LETTERS),
    writes_by_mode("dbm.sqlite3.open", "", {0, "path"}, {1, "flag"}, DBM_LETTERS),
    // dbm.dumb creates its files unless told to only read.
    writing_without_mode(writes_by_mode("dbm.dumb.open", "", {0, "file"}, {1, "flag"}, DBM_LETTERS)),
    writes_by_mode("gzip.open", "", {0, "filename"}, {1, "mode"}, OPEN_LETTERS),
    writes_by_mode("gzip.GzipFile", "", {0, "filename"}, {1, "mode"}, OPEN_LETTERS),
    writes_by_mode("bz2.open", "", {0, "filename"}, {1, "mode"}, OPEN_LETTERS),
    writes_by_mode("bz2.BZ2File", "", {0, "filename"}, {1, "mode"}, OPEN_LETTERS),
    writes_by_mode("lzma.open", "", {0, "filename"}, {1, "mode"}, OPEN_LETTERS),
    writes_by_mode("lzma.LZMAFile", "", {0, "filename"}, {1, "mode"}, OPEN_LETTERS),
    writes_by_mode("wave.open", "", {0, "f"}, {1, "mode"}, "w"),
    writes_by_mode("aifc.open", "", {0, "f"}, {1, "mode"}, "w"),
    writes_by_mode("sunau.open", "", {0, "f"}, {1, "mode"}, "w"),
    // The toolkits' writers.
    writes("gi.repository.GLib.file_set_contents", "GLib.file_set_contents", {0, "filename"}),
    writes("gi.repository.GLib.file_set_contents_full", "GLib.file_set_contents_full", {0, "filename"}),
    writes("gi.repository.GLib.mkdir_with_parents", "GLib.mkdir_with_parents", {0, "pathname"}),
    writes_by_mode("gi.repository.GLib.IOChannel.new_file", "GLib.IOChannel.new_file", {0, "filename"}, {1, "mode"},
                   OPEN_LETTERS),
    writes_by_mode("gi.repository.GLib.IOChannel", "GLib.IOChannel", {KEYWORD_ONLY, "filename"}, {KEYWORD_ONLY, "mode"},
                   OPEN_LETTERS),
    gio_file("gi.repository.Gio.File.replace", "Gio.File.replace"),
    gio_file("gi.repository.Gio.File.replace_async", "Gio.File.replace_async"),
    gio_file("gi.repository.Gio.File.replace_readwrite", "Gio.File.replace_readwrite"),
    gio_file("gi.repository.Gio.File.replace_contents", "Gio.File.replace_contents"),
    gio_file("gi.repository.Gio.File.replace_contents_async", "Gio.File.replace_contents_async"),
    gio_file("gi.repository.Gio.File.replace_contents_bytes_async", "Gio.File.replace_contents_bytes_async"),
    gio_file("gi.repository.Gio.File.create", "Gio.File.create"),
    gio_file("gi.repository.Gio.File.create_async", "Gio.File.create_async"),
    gio_file("gi.repository.Gio.File.create_readwrite", "Gio.File.create_readwrite"),
    gio_file("gi.repository.Gio.File.append_to", "Gio.File.append_to"),
    gio_file("gi.repository.Gio.File.append_to_async", "Gio.File.append_to_async"),
    gio_file("gi.repository.Gio.File.make_directory", "Gio.File.make_directory"),
    gio_file("gi.repository.Gio.File.make_directory_with_parents", "Gio.File.make_directory_with_parents"),
    gio_file("gi.repository.Gio.File.open_readwrite", "Gio.File.open_readwrite"),
    gio_file("gi.repository.Gio.File.open_readwrite_async", "Gio.File.open_readwrite_async"),
    gio_file("gi.repository.Gio.File.set_display_name", "Gio.File.set_display_name"),
    gio_file("gi.repository.Gio.File.set_display_name_async", "Gio.File.set_display_name_async"),
    // A link: its location and the path it points to.
    writes("gi.repository.Gio.File.make_symbolic_link", "Gio.File.make_symbolic_link", SELF, {1, "symlink_value"}),
    writes("gi.repository.Gio.File.make_symbolic_link_async", "Gio.File.make_symbolic_link_async", SELF,
           {1, "symlink_value"}),
    writes("gi.repository.Gio.File.copy", "Gio.File.copy", {1, "destination"}),
    writes("gi.repository.Gio.File.copy_async", "Gio.File.copy_async", {1, "destination"}),
    writes("gi.repository.Gio.File.move", "Gio.File.move", SELF, {1, "destination"}),
    writes("gi.repository.Gio.File.move_async", "Gio.File.move_async", SELF, {1, "destination"}),
    file_access("com.sun.star.ucb.SimpleFileAccess.openFileWrite", "SimpleFileAccess.openFileWrite", {1, "FileURL"}),
    file_access("com.sun.star.ucb.SimpleFileAccess.openFileReadWrite", "SimpleFileAccess.openFileReadWrite",
                {1, "FileURL"}),
    file_access("com.sun.star.ucb.SimpleFileAccess.writeFile", "SimpleFileAccess.writeFile", {1, "FileURL"}),
    file_access("com.sun.star.ucb.SimpleFileAccess.createFolder", "SimpleFileAccess.createFolder", {1, "NewFolderURL"}),
    file_access("com.sun.star.ucb.SimpleFileAccess.copy", "SimpleFileAccess.copy", {2, "DestURL"}),
    file_access("com.sun.star.ucb.SimpleFileAccess.move", "SimpleFileAccess.move", {1, "SourceURL"}, {2, "DestURL"}),
};

// Every function of shutil whose name begins so copies (to its second
// argument), except copyfileobj, which takes open files.
constexpr std::string_view SHUTIL_COPY_PREFIX = "shutil.copy";
constexpr std::string_view SHUTIL_COPYFILEOBJ = "shutil.copyfileobj";
// The row for any shutil.copy* function without its own row. It writes its second argument and has
// no link switch, unlike the four copy rows in the table.
constexpr WriteCallSpec SHUTIL_COPY = writes("shutil.copy", "", {1, "dst"});

// Members of every pathlib class are looked up under this class name.
constexpr std::string_view PATH_CLASS = "pathlib.Path";

const WriteCallSpec* find_exact(std::string_view name) {
  // A linear search with no prefix matching. The pointer returned points into the static array,
  // and null means no row has exactly this name.
  const auto* found = std::find_if(std::begin(WRITE_CALLS), std::end(WRITE_CALLS),
                                   [name](const WriteCallSpec& spec) { return spec.name == name; });
  return found == std::end(WRITE_CALLS) ? nullptr : found;
}

// Returns the text after the last dot. With no dot, npos + 1 wraps to 0 and the whole name is
// returned, so "tarfile.TarFile.open" gives "open" and "open" gives "open".
std::string_view method_of(std::string_view name) { return name.substr(name.rfind('.') + 1); }

}  // namespace

const WriteCallSpec* find_write_call(std::string_view name) {
  // A pathlib name is answered by the pathlib.Path rows alone: "pathlib.PurePosixPath.mkdir" finds
  // the Path.mkdir row, and a pathlib member without a row gives null with no further search.
  // Exact rows come before the prefix rule so that shutil.copy, copy2, copyfile and copytree keep
  // their link settings.
  if (const auto member = split_pathlib_member(name)) return find_write_method(PATH_CLASS, *member);
  if (const WriteCallSpec* spec = find_exact(name)) return spec;
  if (name.starts_with(SHUTIL_COPY_PREFIX) && name != SHUTIL_COPYFILEOBJ) return &SHUTIL_COPY;
  return nullptr;
}

std::optional<std::string_view> opened_archive_class(std::string_view name) {
  // Only the exact lookup is used, so pathlib names and the shutil fallback never count as archive
  // openers.
  const WriteCallSpec* spec = find_exact(name);
  // The rows that open an archive are those whose mode takes its letters.
  if (spec == nullptr || spec->mode != WriteMode::Letters || spec->write_letters != ARCHIVE_LETTERS) {
    return std::nullopt;
  }
  for (const ArchiveModule& archives : ARCHIVE_MODULES) {
    // "tarfile.TarFile.gzopen" passes the letter test and starts with "tarfile.", giving
    // "tarfile.TarFile". "gzip.open" has OPEN_LETTERS and was refused before this loop.
    if (name.starts_with(archives.module)) return archives.object_class;
  }
  return std::nullopt;
}

const WriteCallSpec* find_write_method(std::string_view object_class, std::string_view method) {
  // Builds "<class>.<method>" and looks it up exactly, so ("zipfile.ZipFile", "extract") finds the
  // ZipFile.extract row. A class outside the table's names finds nothing.
  std::string name(object_class);
  name.push_back('.');
  name.append(method);
  return find_exact(name);
}

bool is_write_call_module(std::string_view first_component) {
  static const std::unordered_set<std::string_view> MODULES = [] {
    // Built once, on the first call. The views point into the table's literals, which live for the
    // whole program. A row name without a dot, such as "open", contributes itself, because substr
    // up to npos keeps it whole; "shutil" is added from the prefix as well.
    std::unordered_set<std::string_view> modules{SHUTIL_COPY_PREFIX.substr(0, SHUTIL_COPY_PREFIX.find('.'))};
    for (const WriteCallSpec& spec : WRITE_CALLS) modules.insert(spec.name.substr(0, spec.name.find('.')));
    return modules;
  }();
  return MODULES.contains(first_component);
}

bool is_write_method_name(std::string_view method) {
  // Asked for every method call of a script: the names are gathered once.
  static const std::unordered_set<std::string_view> METHOD_NAMES = [] {
    std::unordered_set<std::string_view> names;
    for (const WriteCallSpec& spec : WRITE_CALLS) {
      // A row counts only when its name continues past a listed class with a dot. So
      // "zipfile.ZipFile" itself adds no method, while "tarfile.TarFile.open" adds "open" and
      // "pathlib.Path.write_text" adds "write_text".
      const bool method_of_object =
          std::any_of(std::begin(OBJECT_CLASSES), std::end(OBJECT_CLASSES), [&spec](std::string_view object_class) {
            return spec.name.size() > object_class.size() && spec.name.starts_with(object_class) &&
                   spec.name[object_class.size()] == '.';
          });
      if (method_of_object) names.insert(method_of(spec.name));
    }
    return names;
  }();
  return METHOD_NAMES.contains(method);
}

bool holds_write_calls(std::string_view module) {
  const auto below = [module](std::string_view name) {
    // True when "<module>." begins some row name or the shutil.copy prefix: "shutil" and
    // "gi.repository" hold calls, and "os.path" holds none. The required dot keeps "os" from
    // matching a longer module name such as "ossaudiodev". An empty module never matches, since no
    // name begins with a dot.
    return name.size() > module.size() && name.starts_with(module) && name[module.size()] == '.';
  };
  return below(SHUTIL_COPY_PREFIX) || std::any_of(std::begin(WRITE_CALLS), std::end(WRITE_CALLS),
                                                  [&below](const WriteCallSpec& spec) { return below(spec.name); });
}
