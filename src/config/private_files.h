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

enum class OpenMode { Read, Append, CreateNew };

std::expected<UniqueFd, HubError> open_nofollow(const std::string& path, OpenMode mode);
std::expected<UniqueFd, HubError> open_private_file(const std::string& path, OpenMode mode, uid_t uid);
std::expected<void, HubError> ensure_private_dir(const std::string& path, uid_t uid);
// The checks of ensure_private_dir on what lstat already said of `path`.
std::expected<void, HubError> check_private_dir(const std::string& path, const struct stat& status, uid_t uid);
std::expected<void, std::string> probe_append_file(const std::string& path);
std::expected<std::string, HubError> read_bounded(const std::string& path, std::uint64_t limit, uid_t uid);
// Reads an open file to its end, refusing one larger than `limit` bytes;
// `path` only names the file in errors.
std::expected<std::string, HubError> read_open_file_bounded(int fd, std::uint64_t limit, const std::string& path);
std::expected<void, std::string> create_private_file_if_absent(const std::string& path, std::string_view bytes);
std::expected<void, HubError> replace_private_file(const std::string& path, std::string_view bytes);

// Stateless writer handed to modules that keep files of their own.
class FileWriter {
 public:
  virtual ~FileWriter() = default;
  virtual std::expected<void, std::string> create_private_file_if_absent(const std::string& path,
                                                                         std::string_view bytes) const;
  virtual std::expected<void, std::string> replace_private_file(const std::string& path, std::string_view bytes) const;
};
