#include "server/audit_journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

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

// Writes the line at the end of the open journal. A failed or short write is
// cut back to `size_before`, so that no part of the line stays to be glued to
// the next one; when even that fails, the journal is marked torn.
std::expected<void, SystemError> append_or_cut_back(const AuditJournal& journal, int fd, off_t size_before,
                                                    std::string_view line) {
  std::string framed;
  // An empty journal (new, or cut back whole) has no torn end to close.
  if (journal.torn->load() && size_before > 0) {
    framed.reserve(line.size() + 1);
    framed.push_back('\n');
    framed.append(line);
    line = framed;
  }
  auto written = write_all(fd, line);
  if (written) {
    journal.torn->store(false);
    return {};
  }
  if (!truncate_file(fd, size_before)) journal.torn->store(true);
  return written;
}

// Appends the line and gives the journal's size afterwards.
std::expected<std::uint64_t, AuditError> write_line(const AuditJournal& journal, std::string_view line) {
  const std::string& path = journal.path;
  const std::optional<std::string> parent = path_parent(path);
  if (!parent) return std::unexpected(AuditError{HubError(HubError::InvalidPath{path}).text()});
  // Asked once: the process never changes its effective uid, and this runs
  // on the runtime thread for every call.
  static const uid_t uid = ::geteuid();
  if (auto ready = ensure_private_dir(*parent, uid); !ready) return std::unexpected(AuditError{ready.error().text()});
  auto file = open_private_file(path, OpenMode::Append, uid);
  if (!file) return std::unexpected(AuditError{file.error().text()});
  // Only this thread appends, so the size now is where the line will start.
  struct stat status {};
  if (::fstat(file->get(), &status) != 0) return std::unexpected(AuditError{system_error_text(SystemError::last())});
  if (auto written = append_or_cut_back(journal, file->get(), status.st_size, line); !written) {
    return std::unexpected(AuditError{system_error_text(written.error())});
  }
  if (::fstat(file->get(), &status) != 0) return std::unexpected(AuditError{system_error_text(SystemError::last())});
  return static_cast<std::uint64_t>(status.st_size);
}

// Appends a whole line, then rotates the journal when the append made it
// larger than max_bytes.
std::expected<void, AuditError> append_whole_line(const AuditJournal& journal, std::string_view line) {
  auto size = write_line(journal, line);
  if (!size) return std::unexpected(std::move(size.error()));
  if (*size > journal.max_bytes) {
    if (auto rotated = rotate_journal(journal); !rotated) {
      return std::unexpected(AuditError{system_error_text(rotated.error())});
    }
  }
  return {};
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

std::expected<void, AuditError> append_audit_body(const AuditJournal& journal, std::string_view body) {
  return append_whole_line(journal, audit_line_from_body(format_utc_timestamp(journal.clock()), body));
}

std::expected<void, AuditError> append_audit_line(const AuditJournal& journal, AuditRecord record,
                                                  std::optional<std::string_view> script) {
  auto line = format_audit_line(journal, std::move(record), script);
  if (!line) return std::unexpected(std::move(line.error()));
  return append_whole_line(journal, *line);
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
