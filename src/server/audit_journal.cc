#include "server/audit_journal.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <thread>

#include "base/effective_uid.h"
#include "base/paths.h"
#include "base/retry_io.h"
#include "config/private_files.h"
#include "server/clock.h"
#include "server/sanitize_answer.h"

namespace {

// Every key and value through the JSON writer's compact form, in AUDIT_KEYS
// order rather than the object's byte order, without the braces.
std::expected<std::string, AuditError> write_in_key_order(const nlohmann::json& object) {
  std::string line;
  bool first = true;
  try {
    for (std::string_view key : AUDIT_KEYS) {
      const auto member = object.find(key);
      if (member == object.end()) continue;
      if (!first) line.push_back(',');
      first = false;
      line.append(nlohmann::json(key).dump());
      line.push_back(':');
      line.append(member->dump());
    }
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(AuditError{OutputError(OutputError::Serialise{e.what()}).text()});
  }
  return line;
}

bool entry_exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

std::expected<void, SystemError> rename_entry(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(SystemError::last());
  return {};
}

using SteadyClock = std::chrono::steady_clock;

constexpr auto LOCK_POLL_INTERVAL = std::chrono::milliseconds(1);
// Opens of a journal that another server's rotation moved away in the
// meantime; more than a few in a row never happen between live servers.
constexpr int OPEN_ATTEMPTS = 8;
constexpr std::string_view MOVED_AWAY_TEXT = "the journal kept being rotated away";

AuditError audit_system_error(SystemError error) { return AuditError{system_error_text(error)}; }

// The exclusive lock on the open journal, asked for without blocking every
// millisecond until the deadline.
std::expected<void, BatchFailure> lock_until(int fd, SteadyClock::time_point deadline) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return std::unexpected(BatchFailure{audit_system_error(SystemError::last())});
    if (SteadyClock::now() >= deadline) {
      return std::unexpected(BatchFailure{AuditError{std::string(AUDIT_LOCKED_TEXT)}, true});
    }
    std::this_thread::sleep_for(LOCK_POLL_INTERVAL);
  }
}

// Whether the open file is still the one at `path`, with what fstat says of
// it in `status`: while the file was kept open or its lock waited for, another
// server's rotation may have renamed it away, or somebody removed or replaced
// it.
bool still_at_path(int fd, const std::string& path, struct stat& status) {
  struct stat path_status {};
  return ::fstat(fd, &status) == 0 && ::lstat(path.c_str(), &path_status) == 0 && status.st_dev == path_status.st_dev &&
         status.st_ino == path_status.st_ino;
}

// Closing the file lets go of its lock too.
void forget(UniqueFd& file) { file = UniqueFd(); }

// Lets go of the kept file's lock at the end of a batch, however it ends.
class HeldLock {
 public:
  explicit HeldLock(const UniqueFd& file) : file_(file) {}
  ~HeldLock() {
    if (file_.valid()) ::flock(file_.get(), LOCK_UN);
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  const UniqueFd& file_;
};

// Locks the journal at its path, kept open or opened privately now, and
// checks it as a private file. Gives what fstat says of it under the lock.
std::expected<struct stat, BatchFailure> lock_at_path(const std::string& path, UniqueFd& file,
                                                      SteadyClock::time_point deadline) {
  const std::optional<std::string> parent = path_parent(path);
  if (!parent) return std::unexpected(BatchFailure{AuditError{HubError(HubError::InvalidPath{path}).text()}});
  const uid_t uid = effective_uid();
  if (auto ready = ensure_private_dir(*parent, uid); !ready) {
    return std::unexpected(BatchFailure{AuditError{ready.error().text()}});
  }
  for (int attempt = 0; attempt < OPEN_ATTEMPTS; ++attempt) {
    if (!file.valid()) {
      auto opened = open_private_file(path, OpenMode::ReadAppend, uid);
      if (!opened) return std::unexpected(BatchFailure{AuditError{opened.error().text()}});
      file = std::move(*opened);
    }
    if (auto locked = lock_until(file.get(), deadline); !locked) {
      if (!locked.error().journal_locked) forget(file);
      return std::unexpected(std::move(locked.error()));
    }
    struct stat status {};
    if (still_at_path(file.get(), path, status)) {
      if (auto checked = check_private_file(path, status, uid); !checked) {
        forget(file);
        return std::unexpected(BatchFailure{AuditError{checked.error().text()}});
      }
      return status;
    }
    forget(file);
  }
  return std::unexpected(BatchFailure{AuditError{std::string(MOVED_AWAY_TEXT)}});
}

// Whether the journal, `size` bytes long, ends in the middle of a line: a
// writer was killed in the middle of its line, or could not cut its failed
// append back.
std::expected<bool, SystemError> ends_mid_line(int fd, off_t size) {
  if (size == 0) return false;
  char last = 0;
  for (;;) {
    const ssize_t got = ::pread(fd, &last, 1, size - 1);
    if (got == 1) return last != '\n';
    if (got == 0) return false;  // nothing there any more
    if (errno != EINTR) return std::unexpected(SystemError::last());
  }
}

// Writes the lines at the end of the locked journal, after a line feed when
// the journal ends mid-line. A failed or short write is cut back to
// `size_before`, which under the lock removes only bytes of this append; when
// even that fails, the next append finds the torn end and closes it. Gives
// the journal's size after the lines.
std::expected<off_t, SystemError> append_or_cut_back(int fd, off_t size_before, std::string_view lines) {
  const auto mid_line = ends_mid_line(fd, size_before);
  if (!mid_line) return std::unexpected(mid_line.error());
  std::string framed;
  if (*mid_line) {
    framed.reserve(lines.size() + 1);
    framed.push_back('\n');
    framed.append(lines);
    lines = framed;
  }
  if (auto written = write_all(fd, lines); !written) {
    truncate_file(fd, size_before);
    return std::unexpected(written.error());
  }
  return size_before + static_cast<off_t>(lines.size());
}

// Writes the batch's lines, each made once the journal is locked, in one
// append, then rotates the journal, still locked, when the append made it
// larger than max_bytes.
std::expected<void, BatchFailure> write_batch(const AuditJournal& journal, const AppendQueue::Batch& batch,
                                              SteadyClock::time_point deadline) {
  UniqueFd& file = *journal.open_file;
  auto status = lock_at_path(journal.path, file, deadline);
  if (!status) return std::unexpected(std::move(status.error()));
  const HeldLock held(file);
  std::string lines;
  for (QueuedLine* line : batch) lines += line->make();
  auto size = append_or_cut_back(file.get(), status->st_size, lines);
  if (!size) return std::unexpected(BatchFailure{audit_system_error(size.error())});
  if (static_cast<std::uint64_t>(*size) > journal.max_bytes) {
    const auto rotated = rotate_journal(journal);
    // The kept file has moved away, or may have when the rotation failed part
    // way; closing it lets go of the lock only now, after the rotation.
    forget(file);
    if (!rotated) return std::unexpected(BatchFailure{audit_system_error(rotated.error())});
  }
  return {};
}

// Appends the line that `make_line` gives once the journal is locked, in a
// batch with the lines of this server's other appends.
std::expected<void, AuditError> append_whole_line(const AuditJournal& journal, std::chrono::milliseconds lock_wait,
                                                  std::function<std::string()> make_line) {
  QueuedLine line(std::move(make_line), SteadyClock::now() + lock_wait);
  return journal.appending->append(line, [&](const AppendQueue::Batch& batch, SteadyClock::time_point deadline) {
    return write_batch(journal, batch, deadline);
  });
}

}  // namespace

std::expected<std::string, AuditError> format_audit_line(const AuditJournal& journal, AuditRecord record,
                                                         std::optional<std::string_view> script) {
  const std::string ts = record.ts ? *record.ts : format_utc_timestamp(journal.clock());
  auto body = format_audit_body(journal, std::move(record), script);
  if (!body) return std::unexpected(std::move(body.error()));
  return audit_line_from_body(ts, *body);
}

std::expected<std::string, AuditError> format_audit_body(const AuditJournal& journal, const AuditRecord& record,
                                                         std::optional<std::string_view> script) {
  nlohmann::json object = audit_record_object(record);
  object.erase("ts");
  if (script && journal.audit_script_text) object["script_text"] = std::string(*script);
  auto clean = sanitize_answer(std::move(object), journal.token, journal.limits.max_output_bytes);
  if (!clean) return std::unexpected(AuditError{clean.error().text()});
  auto members = write_in_key_order(*clean);
  if (!members) return std::unexpected(std::move(members.error()));
  return *members + "}\n";
}

std::string audit_line_from_body(std::string_view ts, std::string_view body) {
  std::string line = R"({"ts":)";
  // A ts never holds invalid UTF-8; were one given, it is replaced, not thrown.
  line += nlohmann::json(ts).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  line += ',';
  line += body;
  return line;
}

std::expected<void, AuditError> append_audit_body(const AuditJournal& journal, std::string_view body,
                                                  std::chrono::milliseconds lock_wait) {
  // The ts is read under the lock, so that the lines of every server sharing
  // the journal stay in the order of their times.
  return append_whole_line(journal, lock_wait,
                           [&] { return audit_line_from_body(format_utc_timestamp(journal.clock()), body); });
}

std::expected<void, AuditError> append_audit_line(const AuditJournal& journal, AuditRecord record,
                                                  std::optional<std::string_view> script,
                                                  std::chrono::milliseconds lock_wait) {
  auto line = format_audit_line(journal, std::move(record), script);
  if (!line) return std::unexpected(std::move(line.error()));
  return append_whole_line(journal, lock_wait, [&] { return *line; });
}

std::string rotated_name(std::string_view path, std::uint64_t number) {
  return std::string(path) + "." + std::to_string(number);
}

std::expected<void, SystemError> rotate_journal(const AuditJournal& journal) {
  if (journal.keep == 0) {
    if (::unlink(journal.path.c_str()) != 0) return std::unexpected(SystemError::last());
    return {};
  }
  const std::string oldest = rotated_name(journal.path, journal.keep);
  if (entry_exists(oldest) && ::unlink(oldest.c_str()) != 0) return std::unexpected(SystemError::last());
  for (std::uint64_t number = journal.keep - 1; number >= 1; --number) {
    const std::string from = rotated_name(journal.path, number);
    if (!entry_exists(from)) continue;
    if (auto moved = rename_entry(from, rotated_name(journal.path, number + 1)); !moved) return moved;
  }
  return rename_entry(journal.path, rotated_name(journal.path, 1));
}
