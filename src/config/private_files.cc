/*
 * Opens, checks, creates and replaces files and directories that must belong to the current user
 * and allow no group or other access. Every open refuses a final symbolic link and then checks the
 * opened descriptor, so the checks apply to the object actually opened. A Place names a file
 * either by path or relative to an open PrivateDir. New content is first written to a random
 * hidden temporary beside the target. It is then linked in when the target must not exist, or
 * renamed over it when it may be replaced.
 */
#include "config/private_files.h"
#include "base/paths.h"
#include "base/retry_io.h"
#include "config/random_hex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

// Files are created with 0600 and directories with 0700. Any bit of 077 on an existing one is
// refused with WrongMode, not corrected.
constexpr mode_t FILE_MODE = 0600;
constexpr mode_t DIR_MODE = 0700;
constexpr mode_t GROUP_OTHER_BITS = 077;
// A temporary name carries a random suffix of this many random bytes. A name collision is retried
// with a fresh suffix, up to TEMPORARY_ATTEMPTS opens in all.
constexpr std::size_t TEMPORARY_RANDOM_BYTES = 8;
constexpr int TEMPORARY_ATTEMPTS = 8;

// A file by its name relative to a directory descriptor (AT_FDCWD for a
// path), and the path that messages show for it.
struct Place {
  int dir_fd;
  std::string name;
  std::string shown;
};

// AT_FDCWD makes openat treat the name as an ordinary path.
Place place_of(const std::string& path) { return Place{AT_FDCWD, path, path}; }

// The name is resolved against the directory descriptor; shown serves only messages.
Place place_in(const PrivateDir& dir, std::string_view name) {
  return Place{dir.fd.get(), std::string(name), join_path(dir.path, name)};
}

// O_NOFOLLOW turns a final symbolic link into ELOOP. O_NONBLOCK keeps an open of a FIFO from
// waiting before the regular-file check can refuse it. CreateNew adds O_EXCL, so an existing entry
// fails with EEXIST.
int open_flags(OpenMode mode) {
  const int common = O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_LARGEFILE;
  switch (mode) {
    case OpenMode::Read: return common | O_RDONLY;
    case OpenMode::Append: return common | O_WRONLY | O_CREAT | O_APPEND;
    case OpenMode::ReadAppend: return common | O_RDWR | O_CREAT | O_APPEND;
    case OpenMode::CreateNew: return common | O_WRONLY | O_CREAT | O_EXCL;
  }
  return common | O_RDONLY;
}

// Callers branch on these cases: NotFound lets load_config fall back to defaults and lets
// create_if_absent create, and AlreadyExists makes write_temporary retry.
HubError open_error(int error, const std::string& path) {
  switch (error) {
    case ELOOP: return HubError::SymlinkRefused{path};
    case EEXIST: return HubError::AlreadyExists{path};
    case ENOENT: return HubError::NotFound{path};
    default: return HubError::Io{"open", SystemError{error}, path};
  }
}

HubError inspect_error(const std::string& path) { return HubError::Io{"inspect", SystemError::last(), path}; }

// mkdir -p for the ancestors of a directory; existing ones are left alone.
std::expected<void, SystemError> create_ancestors(const std::string& path) {
  // Walks up from path, pushing each level whose mkdir failed with ENOENT, until a mkdir succeeds
  // or an existing directory is found. It then makes the pushed levels top down. For /a/b/c with
  // only /a present, /a/b/c and /a/b are pushed, /a is found, and then /a/b and /a/b/c are made.
  // An existing non-directory gives EEXIST.
  std::vector<std::string> missing;
  std::string current = path;
  while (!current.empty()) {
    if (::mkdir(current.c_str(), DIR_MODE) == 0) break;
    if (errno == EEXIST) {
      struct stat status {};
      if (::stat(current.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) break;
      return std::unexpected(SystemError{EEXIST});
    }
    if (errno != ENOENT) return std::unexpected(SystemError::last());
    missing.push_back(current);
    auto parent = path_parent(current);
    if (!parent) return std::unexpected(SystemError{ENOENT});
    current = std::move(*parent);
  }
  // `missing` holds the paths whose parent was absent, deepest first.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is accepted so that another process creating the same level at the same time is not
    // an error.
    if (::mkdir(it->c_str(), DIR_MODE) != 0 && errno != EEXIST) return std::unexpected(SystemError::last());
  }
  return {};
}

// Creates the ancestors, then the directory, all with 0700 less the umask. An existing directory
// is accepted; its owner and mode are left to the caller.
std::expected<void, HubError> create_private_dir(const std::string& path) {
  if (auto parent = path_parent(path); parent && !parent->empty()) {
    if (auto created = create_ancestors(*parent); !created) {
      return std::unexpected(HubError::Io{"create directory", created.error(), *parent});
    }
  }
  if (::mkdir(path.c_str(), DIR_MODE) != 0 && errno != EEXIST) {
    return std::unexpected(HubError::Io{"create directory", SystemError::last(), path});
  }
  return {};
}

std::expected<void, HubError> write_bytes(UniqueFd& file, const std::string& path, std::string_view bytes,
                                          FileSync sync = FileSync::No, std::string_view operation = "write") {
  if (auto written = write_all(file.get(), bytes); !written) {
    return std::unexpected(HubError::Io{std::string(operation), written.error(), path});
  }
  if (sync == FileSync::Yes && ::fsync(file.get()) != 0) {
    return std::unexpected(HubError::Io{std::string(operation), SystemError::last(), path});
  }
  return {};
}

// Opens without following a final symbolic link and checks that a regular
// file was opened; `status` is what the check read, for further checks.
std::expected<UniqueFd, HubError> open_regular_file(const Place& place, OpenMode mode, struct stat& status) {
  // c_str would cut a name with an embedded NUL short and so open another file; such a name is
  // refused with EINVAL.
  if (place.name.find('\0') != std::string::npos) {
    return std::unexpected(HubError::Io{"open", SystemError{EINVAL}, place.shown});
  }
  UniqueFd file(::openat(place.dir_fd, place.name.c_str(), open_flags(mode), FILE_MODE));
  if (!file.valid()) return std::unexpected(open_error(errno, place.shown));
  // fstat on the descriptor describes the very file that was opened, even if the name changes
  // meanwhile.
  if (::fstat(file.get(), &status) != 0) return std::unexpected(inspect_error(place.shown));
  if (!S_ISREG(status.st_mode)) return std::unexpected(HubError::NotRegularFile{place.shown});
  return file;
}

std::expected<UniqueFd, HubError> open_private_at(const Place& place, OpenMode mode, uid_t uid) {
  struct stat status {};
  auto file = open_regular_file(place, mode, status);
  if (!file) return file;
  if (auto checked = check_private_file(place.shown, status, uid); !checked) return std::unexpected(checked.error());
  return file;
}

// `name` (a path, or a name in a directory) with its last component hidden
// as that of a temporary file.
std::string temporary_beside(const std::string& name, std::string_view suffix) {
  // Keeps everything up to the last slash and hides the last component: dir/config.toml with
  // suffix ab12 becomes dir/.config.toml.ab12.new.
  const std::size_t slash = name.rfind('/');
  const std::size_t last = slash == std::string::npos ? 0 : slash + 1;
  return name.substr(0, last) + temporary_file_name(std::string_view(name).substr(last), suffix);
}

// A new private file beside `target` under a random name of its own, holding
// all the bytes; removed again when they cannot all be written. Its errors
// name the target.
std::expected<Place, HubError> write_temporary(const Place& target, std::string_view bytes,
                                               FileSync sync = FileSync::No,
                                               std::string_view write_operation = "write") {
  // Each attempt draws a new suffix. Only AlreadyExists is retried, and after the eighth collision
  // that error is returned.
  for (int attempt = 1;; ++attempt) {
    auto suffix = random_hex(TEMPORARY_RANDOM_BYTES);
    if (!suffix) return std::unexpected(suffix.error());
    // The temporary uses the target's directory descriptor, so the later link or rename stays in
    // one directory. It keeps the target's shown path, so errors name the target.
    Place temporary{target.dir_fd, temporary_beside(target.name, *suffix), target.shown};
    auto file = open_private_at(temporary, OpenMode::CreateNew, ::geteuid());
    if (!file) {
      if (file.error().is<HubError::AlreadyExists>() && attempt < TEMPORARY_ATTEMPTS) continue;
      return std::unexpected(file.error());
    }
    if (auto written = write_bytes(*file, target.shown, bytes, sync, write_operation); !written) {
      ::unlinkat(temporary.dir_fd, temporary.name.c_str(), 0);
      return std::unexpected(written.error());
    }
    return temporary;
  }
}

std::expected<void, HubError> create_new_at(const Place& target, std::string_view bytes, FileSync sync,
                                            std::string_view write_operation) {
  auto temporary = write_temporary(target, bytes, sync, write_operation);
  if (!temporary) return std::unexpected(temporary.error());
  // A link, unlike a rename, never takes the place of an entry that is there.
  const int linked = ::linkat(target.dir_fd, temporary->name.c_str(), target.dir_fd, target.name.c_str(), 0);
  // errno is taken before unlinkat can overwrite it.
  const SystemError link_error = SystemError::last();
  ::unlinkat(temporary->dir_fd, temporary->name.c_str(), 0);
  if (linked == 0) return {};
  if (link_error.code == EEXIST) return std::unexpected(HubError::AlreadyExists{target.shown});
  return std::unexpected(HubError::Io{"create", link_error, target.shown});
}

// An existing private file is kept and its content is not compared. An existing file that fails
// the checks, such as one with mode 0644, comes back as an error. Only NotFound leads to creation.
std::expected<void, HubError> create_if_absent(const Place& target, std::string_view bytes) {
  auto existing = open_private_at(target, OpenMode::Read, ::geteuid());
  if (existing) return {};
  if (!existing.error().is<HubError::NotFound>()) return std::unexpected(existing.error());
  auto created = create_new_at(target, bytes, FileSync::No, "write");
  if (created || !created.error().is<HubError::AlreadyExists>()) return created;
  // The entry appeared meanwhile: kept, if it is a private file.
  if (auto made = open_private_at(target, OpenMode::Read, ::geteuid()); !made) return std::unexpected(made.error());
  return {};
}

// Only a directory is refused before writing. A symbolic link or other entry at the name is itself
// replaced by the rename, not followed.
std::expected<void, HubError> replace_at(const Place& target, std::string_view bytes) {
  if (target.name.find('\0') != std::string::npos) {
    return std::unexpected(HubError::Io{"inspect", SystemError{EINVAL}, target.shown});
  }
  struct stat status {};
  if (::fstatat(target.dir_fd, target.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(status.st_mode)) return std::unexpected(HubError::NotRegularFile{target.shown});
  } else if (errno != ENOENT) {
    return std::unexpected(inspect_error(target.shown));
  }
  auto temporary = write_temporary(target, bytes);
  if (!temporary) return std::unexpected(temporary.error());
  // renameat swaps the name in one step, so a reader opens either the old file or the complete new
  // one.
  if (::renameat(target.dir_fd, temporary->name.c_str(), target.dir_fd, target.name.c_str()) != 0) {
    const SystemError error = SystemError::last();
    ::unlinkat(temporary->dir_fd, temporary->name.c_str(), 0);
    return std::unexpected(HubError::Io{"replace", error, target.shown});
  }
  return {};
}

}  // namespace

// A leading dot hides the file and .new ends it: config.toml with suffix ab12 gives
// .config.toml.ab12.new.
std::string temporary_file_name(std::string_view name, std::string_view suffix) {
  std::string temporary = ".";
  temporary.append(name).append(".").append(suffix).append(".new");
  return temporary;
}

// Checks only that a regular file was opened through no final link; owner and mode are not
// examined.
std::expected<UniqueFd, HubError> open_nofollow(const std::string& path, OpenMode mode) {
  struct stat status {};
  return open_regular_file(place_of(path), mode, status);
}

std::expected<UniqueFd, HubError> open_private_file(const std::string& path, OpenMode mode, uid_t uid) {
  return open_private_at(place_of(path), mode, uid);
}

// lstat does not follow a link, so a symbolic link at path fails the directory check. A missing
// directory is created and then checked like an existing one. A wrong owner or mode is refused,
// not repaired.
std::expected<void, HubError> ensure_private_dir(const std::string& path, uid_t uid) {
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(HubError::Io{"inspect", SystemError{EINVAL}, path});
  }
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno != ENOENT) return std::unexpected(inspect_error(path));
    if (auto created = create_private_dir(path); !created) return created;
    if (::lstat(path.c_str(), &status) != 0) return std::unexpected(inspect_error(path));
  }
  return check_private_dir(path, status, uid);
}

// Only bits in 077 count: 0640 fails with expected 0600, while 0400 passes.
std::expected<void, HubError> check_private_file(const std::string& path, const struct stat& status, uid_t uid) {
  if (!S_ISREG(status.st_mode)) return std::unexpected(HubError::NotRegularFile{path});
  if (status.st_uid != uid) return std::unexpected(HubError::NotOwned{path});
  if ((status.st_mode & GROUP_OTHER_BITS) != 0) {
    return std::unexpected(HubError::WrongMode{status.st_mode & 07777, FILE_MODE, path});
  }
  return {};
}

std::expected<void, HubError> check_private_dir(const std::string& path, const struct stat& status, uid_t uid) {
  if (!S_ISDIR(status.st_mode)) return std::unexpected(HubError::NotDirectory{path});
  if (status.st_uid != uid) return std::unexpected(HubError::NotOwned{path});
  if ((status.st_mode & GROUP_OTHER_BITS) != 0) {
    return std::unexpected(HubError::WrongMode{status.st_mode & 07777, DIR_MODE, path});
  }
  return {};
}

// Ensures the parent is a private directory, creating it when missing, then opens the file for
// append, which creates it with 0600 when absent. The result is the text of the first failure.
std::expected<void, std::string> probe_append_file(const std::string& path) {
  const auto parent = path_parent(path);
  if (!parent) return std::unexpected(HubError(HubError::InvalidPath{path}).text());
  if (auto dir = ensure_private_dir(*parent, ::geteuid()); !dir) return std::unexpected(dir.error().text());
  if (auto file = open_private_file(path, OpenMode::Append, ::geteuid()); !file) {
    return std::unexpected(file.error().text());
  }
  return {};
}

// Reads at most limit + 1 bytes. With limit 100, a 101-byte file reaches 101 bytes and is refused
// as TooLarge. A 100-byte file reads 100, asks for one more, gets end of file and is returned.
std::expected<std::string, HubError> read_open_file_bounded(int fd, std::uint64_t limit, const std::string& path) {
  std::string content;
  char buffer[65536];
  // One byte past the limit tells a file of exactly the limit from a larger one.
  while (content.size() <= limit) {
    const std::size_t chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, limit + 1 - content.size()));
    const auto got = read_some(fd, std::span(buffer, chunk));
    if (!got) return std::unexpected(HubError::Io{"read", got.error(), path});
    if (*got == 0) break;
    content.append(buffer, *got);
  }
  if (content.size() > limit) return std::unexpected(HubError::TooLarge{limit, path});
  return content;
}

// The file must pass the private checks for uid before any byte is read.
std::expected<std::string, HubError> read_bounded(const std::string& path, std::uint64_t limit, uid_t uid) {
  auto file = open_private_file(path, OpenMode::Read, uid);
  if (!file) return std::unexpected(file.error());
  return read_open_file_bounded(file->get(), limit, path);
}

// O_DIRECTORY with O_NOFOLLOW opens only a real directory. The check runs on the descriptor, which
// is kept with the path so that files can then be named relative to it.
std::expected<PrivateDir, HubError> open_private_dir(const std::string& path, uid_t uid) {
  if (path.find('\0') != std::string::npos) return std::unexpected(HubError::Io{"open", SystemError{EINVAL}, path});
  UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) {
    // A symbolic link, even to a directory, is not one.
    if (errno == ELOOP || errno == ENOTDIR) return std::unexpected(HubError::NotDirectory{path});
    return std::unexpected(open_error(errno, path));
  }
  struct stat status {};
  if (::fstat(dir.get(), &status) != 0) return std::unexpected(inspect_error(path));
  if (auto checked = check_private_dir(path, status, uid); !checked) return std::unexpected(checked.error());
  return PrivateDir{std::move(dir), path};
}

std::expected<void, std::string> create_private_file_if_absent(const std::string& path, std::string_view bytes) {
  if (auto created = create_if_absent(place_of(path), bytes); !created) return std::unexpected(created.error().text());
  return {};
}

std::expected<void, std::string> create_private_file_if_absent(const PrivateDir& dir, std::string_view name,
                                                               std::string_view bytes) {
  if (auto created = create_if_absent(place_in(dir, name), bytes); !created) {
    return std::unexpected(created.error().text());
  }
  return {};
}

std::expected<void, HubError> create_new_private_file(const std::string& path, std::string_view bytes, FileSync sync,
                                                      std::string_view write_operation) {
  return create_new_at(place_of(path), bytes, sync, write_operation);
}

std::expected<void, HubError> replace_private_file(const std::string& path, std::string_view bytes) {
  return replace_at(place_of(path), bytes);
}

std::expected<void, HubError> replace_private_file(const PrivateDir& dir, std::string_view name,
                                                   std::string_view bytes) {
  return replace_at(place_in(dir, name), bytes);
}

// The leading :: selects the free function; without it the name would refer back to this member.
std::expected<void, std::string> FileWriter::create_private_file_if_absent(const PrivateDir& dir, std::string_view name,
                                                                           std::string_view bytes) const {
  return ::create_private_file_if_absent(dir, name, bytes);
}

std::expected<void, std::string> FileWriter::replace_private_file(const PrivateDir& dir, std::string_view name,
                                                                  std::string_view bytes) const {
  if (auto replaced = ::replace_private_file(dir, name, bytes); !replaced) {
    return std::unexpected(replaced.error().text());
  }
  return {};
}
