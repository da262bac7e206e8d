/*
 * Creates, rotates and reads the token file. write_token first turns core dumps off and sets the
 * creation mask to 077, makes sure the parent is a private directory, and draws 32 random bytes as
 * 64 hexadecimal digits. It then either creates the file only when absent, or writes a hidden
 * temporary file beside it, synchronises it and renames it over the target. read_token applies the
 * same protection, reads at most TOKEN_FILE_LIMIT bytes from a private file and accepts only
 * TOKEN_LENGTH hexadecimal digits.
 */
#include "config/token_file.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/paths.h"
#include "base/retry_io.h"
#include "base/utf8.h"
#include "config/private_files.h"

namespace {

// Each random byte becomes two digits: 32 bytes give the 64-digit token, 8 give a 16-digit suffix.
constexpr std::size_t TOKEN_RANDOM_BYTES = 32;
constexpr std::size_t SUFFIX_RANDOM_BYTES = 8;

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::expected<void, SystemError> write_and_sync(int fd, std::string_view bytes) {
  if (auto written = write_all(fd, bytes); !written) return written;
  if (::fsync(fd) != 0) return std::unexpected(SystemError::last());
  return {};
}

std::string last_component(const std::string& path) {
  std::string_view view = path;
  while (view.size() > 1 && view.back() == '/') view.remove_suffix(1);
  const auto slash = view.rfind('/');
  return std::string(slash == std::string_view::npos ? view : view.substr(slash + 1));
}

// Whole or absent: a token file cut short by a full disk would be refused by
// `serve` as malformed and by `init` as existing.
std::expected<void, HubError> create_token(const std::string& path, const std::string& token) {
  auto created = create_new_private_file(path, token, FileSync::Yes, TOKEN_WRITE_OPERATION);
  // AlreadyExists becomes TokenExists so that the caller learns which file is in the way.
  if (!created && created.error().is<HubError::AlreadyExists>()) return std::unexpected(HubError::TokenExists{path});
  return created;
}

std::expected<void, HubError> rotate_token(const std::string& path, const std::string& parent,
                                           const std::string& token) {
  const std::string name = last_component(path);
  // These names cannot stand in a temporary name beside the target, so rotation refuses them
  // before creating anything.
  if (name.empty() || name == "/" || name == "." || name == ".." || !is_valid_utf8(name)) {
    return std::unexpected(HubError::InvalidPath{path});
  }
  // A fresh random suffix keeps concurrent rotations from choosing the same temporary name, which
  // CreateNew would refuse.
  auto suffix = random_hex(SUFFIX_RANDOM_BYTES);
  if (!suffix) return std::unexpected(suffix.error());
  const std::string temporary = join_path(parent, temporary_file_name(name, *suffix));
  auto file = open_private_file(temporary, OpenMode::CreateNew, ::geteuid());
  if (!file) return std::unexpected(file.error());
  auto written = write_and_sync(file->get(), token);
  // The rename happens only after the bytes are synchronised, so the target holds either the old
  // token or the whole new one.
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0) written = std::unexpected(SystemError::last());
  file->reset();
  if (!written) {
    ::unlink(temporary.c_str());
    return std::unexpected(token_write_error(path, written.error()));
  }
  return {};
}

}  // namespace

std::expected<void, HubError> protect_secrets() {
  const struct rlimit no_core { 0, 0 };
  // Only setrlimit can fail here; umask always succeeds.
  if (::setrlimit(RLIMIT_CORE, &no_core) != 0) return std::unexpected(HubError::Message{"cannot disable core dumps"});
  ::umask(077);
  return {};
}

HubError token_write_error(const std::string& path, SystemError error) {
  return HubError::Io{std::string(TOKEN_WRITE_OPERATION), error, path};
}

std::expected<void, HubError> write_token(const std::string& path, bool rotate) {
  if (auto protected_ = protect_secrets(); !protected_) return protected_;
  const auto parent = path_parent(path);
  if (!parent) return std::unexpected(HubError::InvalidPath{path});
  if (auto dir = ensure_private_dir(*parent, ::geteuid()); !dir) return dir;
  auto token = random_hex(TOKEN_RANDOM_BYTES);
  if (!token) return std::unexpected(token.error());
  return rotate ? rotate_token(path, *parent, *token) : create_token(path, *token);
}

std::expected<std::string, HubError> read_token(const std::string& path, uid_t uid) {
  if (auto protected_ = protect_secrets(); !protected_) return std::unexpected(protected_.error());
  auto content = read_bounded(path, TOKEN_FILE_LIMIT, uid);
  if (!content) return content;
  std::string_view token = *content;
  while (!token.empty() && token.back() == '\n') token.remove_suffix(1);
  // Upper-case digits pass as well as lower-case ones.
  if (token.size() != TOKEN_LENGTH || !std::ranges::all_of(token, is_hex_digit)) {
    return std::unexpected(HubError::TokenFormat{});
  }
  return std::string(token);
}
