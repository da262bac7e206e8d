#include "base/group_gone.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <string_view>
#include <thread>

#include "base/directory_entries.h"
#include "base/unique_fd.h"

namespace {

constexpr auto CHECK_INTERVAL = std::chrono::milliseconds(1);

// The start of /proc/<pid>/stat holds what is needed: the name in brackets
// (at most 64 bytes) and then 18 numbers or letters of at most 20 bytes each.
constexpr std::size_t STAT_PREFIX_BYTES = 1024;

// Of the fields after the name: the state, the process group, and the number
// of threads.
constexpr std::size_t STATE_FIELD = 0;
constexpr std::size_t GROUP_FIELD = 2;
constexpr std::size_t THREADS_FIELD = 17;

bool is_pid_name(std::string_view name) {
  return !name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos;
}

template <typename Number>
bool parse_number(std::string_view text, Number& number) {
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), number);
  return parsed.ec == std::errc{} && parsed.ptr == text.data() + text.size();
}

// Whether a process with these stat fields is a running member of `group`. A
// zombie still runs while it has a thread left: its first thread ended before
// the others.
bool runs_in_group(std::string_view fields_text, pid_t group) {
  std::array<std::string_view, THREADS_FIELD + 1> fields{};
  for (auto& field : fields) {
    const std::size_t end = fields_text.find(' ');
    if (end == std::string_view::npos) return false;
    field = fields_text.substr(0, end);
    fields_text.remove_prefix(end + 1);
  }
  pid_t member_of = 0;
  long threads = 0;
  if (!parse_number(fields[GROUP_FIELD], member_of) || member_of != group) return false;
  const bool dead = fields[STATE_FIELD] == "Z" || fields[STATE_FIELD] == "X";
  return !dead || !parse_number(fields[THREADS_FIELD], threads) || threads > 1;
}

// Whether the process named `name` under /proc is a running member of
// `group`. A process that has gone meanwhile is none.
bool process_runs_in_group(int proc_fd, std::string_view name, pid_t group) {
  std::array<char, 32> path{};
  constexpr std::string_view STAT = "/stat";
  if (name.size() + STAT.size() >= path.size()) return false;
  name.copy(path.data(), name.size());
  STAT.copy(path.data() + name.size(), STAT.size());
  const UniqueFd file(::openat(proc_fd, path.data(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return false;
  std::array<char, STAT_PREFIX_BYTES> buffer{};
  const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
  if (got <= 0) return false;
  const std::string_view stat(buffer.data(), static_cast<std::size_t>(got));
  // The name may hold spaces and brackets; the fields after it hold neither.
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string_view::npos || name_end + 2 > stat.size()) return false;
  return runs_in_group(stat.substr(name_end + 2), group);
}

bool proc_lists_running_member(pid_t group) {
  const UniqueFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!proc.valid()) return true;
  DirectoryEntries entries(proc.get());
  for (;;) {
    const auto entry = entries.next();
    if (!entry) return true;    // cannot tell: counts as running
    if (!*entry) return false;  // every process looked at
    if (is_pid_name(**entry) && process_runs_in_group(proc.get(), **entry, group)) return true;
  }
}

}  // namespace

bool group_has_running_member(pid_t group) {
  if (::kill(-group, 0) != 0 && errno == ESRCH) return false;
  return proc_lists_running_member(group);
}

void wait_group_gone_until(pid_t group, std::chrono::steady_clock::time_point deadline) {
  while (group_has_running_member(group) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(CHECK_INTERVAL);
  }
}

void reap_group_until(pid_t group, std::chrono::steady_clock::time_point deadline) {
  wait_group_gone_until(group, deadline);
  // Ends when no child of ours is left in the group (ECHILD), or when one
  // still runs at the deadline.
  for (;;) {
    const pid_t reaped = ::waitpid(-group, nullptr, WNOHANG);
    if (reaped <= 0 && !(reaped < 0 && errno == EINTR)) return;
  }
}
