#pragma once
// The private-file discipline: opens that never follow a final symbolic link,
// files and directories that must belong to the user with no group or other
// permission, bounded whole-file reads, create-once and replace.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "config/hub_error.h"

// ReadAppend appends like Append and may also read what the file holds.
enum class OpenMode { Read, Append, ReadAppend, CreateNew };

std::expected<UniqueFd, HubError> open_nofollow(const std::string& path, OpenMode mode);
std::expected<UniqueFd, HubError> open_private_file(const std::string& path, OpenMode mode, uid_t uid);
std::expected<void, HubError> ensure_private_dir(const std::string& path, uid_t uid);
// The checks of ensure_private_dir on what lstat already said of `path`.
std::expected<void, HubError> check_private_dir(const std::string& path, const struct stat& status, uid_t uid);
// The checks of open_private_file on what fstat says of an open file.
std::expected<void, HubError> check_private_file(const std::string& path, const struct stat& status, uid_t uid);
std::expected<void, std::string> probe_append_file(const std::string& path);
std::expected<std::string, HubError> read_bounded(const std::string& path, std::uint64_t limit, uid_t uid);
// Reads an open file to its end, refusing one larger than `limit` bytes;
// `path` only names the file in errors.
std::expected<std::string, HubError> read_open_file_bounded(int fd, std::uint64_t limit, const std::string& path);

// A private directory opened without following a final symbolic link, and
// its path for messages. Files made and removed by name in it stay in this
// directory even when another one is put in its place at the same path.
struct PrivateDir {
  UniqueFd fd;
  std::string path;
};

std::expected<PrivateDir, HubError> open_private_dir(const std::string& path, uid_t uid);

// Both write the bytes to a new private file beside the target first and put
// it in place only when whole, so that a failed write (a full disk) leaves no
// torn file behind: the target is then as it was before.
//
// Keeps an existing private file as it is, never replacing it, also when it
// appears while the new one is written.
std::expected<void, std::string> create_private_file_if_absent(const std::string& path, std::string_view bytes);
std::expected<void, std::string> create_private_file_if_absent(const PrivateDir& dir, std::string_view name,
                                                               std::string_view bytes);
// The name of a temporary file that stands in for the file `name` in the same
// directory until it is whole: ".{name}.{suffix}.new", hidden, so that a
// crash that leaves one behind adds no visible file to the user's.
std::string temporary_file_name(std::string_view name, std::string_view suffix);

// Whether a new file's bytes are synchronised to the disk before it appears.
enum class FileSync : bool { No, Yes };

// The whole-or-absent creation under both of the above, for a file that must
// be new: its bytes go to a new private file beside `path` (synchronised with
// FileSync::Yes), which is linked into place only once whole. Any entry at
// `path`, a symbolic link included, is left alone: AlreadyExists. A failed
// write or synchronisation is an Io error with `write_operation`, a failed
// link Io "create".
std::expected<void, HubError> create_new_private_file(const std::string& path, std::string_view bytes,
                                                      FileSync sync = FileSync::No,
                                                      std::string_view write_operation = "write");

// Takes the place of any entry but a directory; a symbolic link is replaced,
// its target left alone.
std::expected<void, HubError> replace_private_file(const std::string& path, std::string_view bytes);
std::expected<void, HubError> replace_private_file(const PrivateDir& dir, std::string_view name,
                                                   std::string_view bytes);

// Stateless writer handed to modules that keep files of their own, in a
// directory they opened.
class FileWriter {
 public:
  virtual ~FileWriter() = default;
  virtual std::expected<void, std::string> create_private_file_if_absent(const PrivateDir& dir, std::string_view name,
                                                                         std::string_view bytes) const;
  virtual std::expected<void, std::string> replace_private_file(const PrivateDir& dir, std::string_view name,
                                                                std::string_view bytes) const;
};
