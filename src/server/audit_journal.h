#pragma once
// The audit journal audit.jsonl: one compact JSON line per finished tool
// call, keys in a fixed order, the token redacted, rotated once it has grown
// past AUDIT_MAX_BYTES with AUDIT_KEEP older files kept.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/system_error.h"
#include "base/unique_fd.h"
#include "config/config.h"
#include "server/append_queue.h"
#include "server/audit_record.h"
#include "server/clock.h"
#include "server/server_error.h"

inline constexpr std::uint64_t AUDIT_MAX_BYTES = 10485760;
inline constexpr std::uint64_t AUDIT_KEEP = 5;
inline constexpr std::string_view AUDIT_FILE_NAME = "audit.jsonl";

inline constexpr std::array<std::string_view, 11> AUDIT_KEYS{
    "ts",    "tool",         "target_app",  "status",    "duration_ms", "script_bytes", "script_sha256",
    "guard", "output_bytes", "script_text", "truncated",
};

struct AuditJournal {
  std::string path;
  std::string token;  // redacted from every line
  Clock clock;        // gives each line's ts
  HubLimits limits;   // max_output_bytes bounds each text of a line
  std::uint64_t max_bytes = AUDIT_MAX_BYTES;
  std::uint64_t keep = AUDIT_KEEP;
  bool audit_script_text = false;
  // The appends of this server, combined so that one of them at a time goes
  // for the journal's file lock and writes the lines queued behind it too.
  // Shared by the copies of the settings, which live in the const HubState.
  std::shared_ptr<AppendQueue> appending = std::make_shared<AppendQueue>();
  // The journal file as this server's appends last had it, kept open between
  // them so that an append costs no open and close; used only by the append
  // whose turn it is.
  std::shared_ptr<UniqueFd> open_file = std::make_shared<UniqueFd>();
};

// How long an append waits for the journal, held by other appends of this
// server or by another server, before its line is given up.
inline constexpr std::chrono::milliseconds AUDIT_LOCK_WAIT{2000};

// The line for a record (with its trailing line feed): ts filled in from the
// journal's clock when absent, then the record's body as format_audit_body
// makes it.
std::expected<std::string, AuditError> format_audit_line(const AuditJournal& journal, AuditRecord record,
                                                         std::optional<std::string_view> script);

// Formats and appends one line, then rotates the journal when the append
// made it larger than max_bytes. The file is kept open between appends,
// checked as a private file at each of them and opened anew whenever its path
// no longer leads to it.
//
// Several servers may share one journal. Each append holds an exclusive
// flock on the file across everything it does to it: the look at its last
// byte (a line feed goes first when an earlier writer left the file in the
// middle of a line), the append, the cut-back of a failed append to the size
// before it, and the rotation. So a record always starts on a line of its
// own, and a cut-back only ever removes the bytes of its own append. The
// appends of one server are combined (AppendQueue): the lines queued while
// one is written go in together, in one write, under one lock. A line waits
// for the journal at most `lock_wait`, for other appends of this server or
// for another server; it blocks, so it runs off the runtime thread unless
// `lock_wait` is zero.
std::expected<void, AuditError> append_audit_line(const AuditJournal& journal, AuditRecord record,
                                                  std::optional<std::string_view> script,
                                                  std::chrono::milliseconds lock_wait = AUDIT_LOCK_WAIT);

// A line in two parts, so that the costly one runs wherever the call ran: the
// body is every member after ts (script_text added when a script is given and
// the journal keeps script texts), sanitised like an answer, with the closing
// brace and line feed; the ts is taken when the line is appended, so lines
// stay in the order of their times. A ts is digits and punctuation: the token
// cannot be in it and the bound of texts (at least 1024 bytes) cannot cut it,
// so it needs no sanitising.
std::expected<std::string, AuditError> format_audit_body(const AuditJournal& journal, const AuditRecord& record,
                                                         std::optional<std::string_view> script);
std::string audit_line_from_body(std::string_view ts, std::string_view body);
// Appends the body with the ts of the moment the journal is locked, then
// rotates, like append_audit_line.
std::expected<void, AuditError> append_audit_body(const AuditJournal& journal, std::string_view body,
                                                  std::chrono::milliseconds lock_wait = AUDIT_LOCK_WAIT);

// "<path>.<number>"
std::string rotated_name(std::string_view path, std::uint64_t number);

// Drops the oldest rotated file, moves each rotated file one number up and
// the journal to number 1. Stops at the first failure.
std::expected<void, SystemError> rotate_journal(const AuditJournal& journal);
