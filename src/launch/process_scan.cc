/*
 * Inspects the process file system under a given root. It reads small files there without
 * following a final link, and searches a process's NUL-separated command line for an exact
 * argument. It also lists the user's processes whose kernel name is soffice.bin. The root comes
 * from LaunchPaths, so the same code can run on a fake tree.
 */
#include "launch/process_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/directory_entries.h"
#include "base/paths.h"
#include "base/unique_fd.h"
#include "config/private_files.h"
#include "launch/pid_number.h"

namespace {

// The kernel's comm text ends in a newline, so it is trimmed before the comparison.
std::string_view trim_ascii_space(std::string_view text) {
  constexpr std::string_view SPACE = " \t\n\f\r";
  const std::size_t first = text.find_first_not_of(SPACE);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(SPACE);
  return text.substr(first, last - first + 1);
}

bool is_users_soffice(const std::string& proc_root, int dir_fd, const char* name, uid_t uid) {
  struct stat status {};
  // The entry's owner is read without following links. Any stat failure, such as a process that
  // has already exited, skips the entry.
  if (::fstatat(dir_fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (status.st_uid != uid) return false;
  const auto comm = read_proc_file(join_path(join_path(proc_root, name), "comm"));
  return comm && trim_ascii_space(*comm) == SOFFICE_PROCESS_NAME;
}

}  // namespace

std::expected<std::string, HubError> read_proc_file(const std::string& path) {
  auto file = open_nofollow(path, OpenMode::Read);
  if (!file) return std::unexpected(file.error());
  return read_open_file_bounded(file->get(), PROC_FILE_LIMIT, path);
}

bool process_has_argument(const std::string& proc_root, std::uint32_t pid, std::string_view argument) {
  const auto cmdline = read_proc_file(join_path(join_path(proc_root, std::to_string(pid)), "cmdline"));
  if (!cmdline) return false;
  std::string_view rest = *cmdline;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    // Each argument runs up to its NUL. A final argument without a NUL is still compared, and an
    // empty file has no arguments to match.
    if (rest.substr(0, end) == argument) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

std::expected<std::vector<std::uint32_t>, LaunchError> find_running_soffice(const std::string& proc_root, uid_t uid) {
  const UniqueFd fd(::open(proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(LaunchError::ListProcesses{SystemError::last()});
  DirectoryEntries entries(fd.get());
  std::vector<std::uint32_t> pids;
  // A read error ends the listing early: what was seen so far is the answer.
  for (auto entry = entries.next(); entry && *entry; entry = entries.next()) {
    const std::string_view name = **entry;  // ends in a NUL byte
    // Non-numeric entries, such as "self", fail parse_pid_number and are skipped.
    const auto pid = parse_pid_number(name);
    if (!pid) continue;
    if (is_users_soffice(proc_root, fd.get(), name.data(), uid)) pids.push_back(*pid);
  }
  // Sorting gives the ascending order the error text lists, whatever the directory order was.
  std::sort(pids.begin(), pids.end());
  return pids;
}
