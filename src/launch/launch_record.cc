/*
 * Reads and writes the launch record, a small text file of "soffice <pid>" and "bridge <pid>
 * <path>" lines. format_launch_record writes only the fields that are present. parse_launch_record
 * accepts only lines that apply_line recognises, so any stray line makes the whole record
 * malformed. read_launch_record adds the private-file read and the UTF-8 check, and the path
 * helpers place the file under the runtime directory.
 */
#include "launch/launch_record.h"

#include <unistd.h>

#include "base/paths.h"
#include "base/utf8.h"
#include "config/private_files.h"
#include "launch/pid_number.h"

namespace {

constexpr std::string_view SOFFICE_KEY = "soffice ";
constexpr std::string_view BRIDGE_KEY = "bridge ";

// Applies one line to the record; false when the line is not a record line.
bool apply_line(std::string_view line, LaunchRecord& record) {
  // A repeated soffice line overwrites the earlier value, so the last one wins.
  if (line.starts_with(SOFFICE_KEY)) {
    const auto pid = parse_pid_number(line.substr(SOFFICE_KEY.size()));
    if (!pid) return false;
    record.soffice = *pid;
    return true;
  }
  if (line.starts_with(BRIDGE_KEY)) {
    const std::string_view rest = line.substr(BRIDGE_KEY.size());
    // The pid ends at the first space and the path keeps any later spaces. Example: "bridge 42 /a
    // b/c.py" gives pid 42 and path "/a b/c.py".
    const std::size_t space = rest.find(' ');
    if (space == std::string_view::npos) return false;
    const auto pid = parse_pid_number(rest.substr(0, space));
    const std::string_view path = rest.substr(space + 1);
    if (!pid || !is_absolute_path(path)) return false;
    record.bridge = RecordedBridge{*pid, std::string(path)};
    return true;
  }
  return false;
}

}  // namespace

std::string format_launch_record(const LaunchRecord& record) {
  std::string text;
  if (record.soffice) text += "soffice " + std::to_string(*record.soffice) + "\n";
  if (record.bridge) {
    text += "bridge " + std::to_string(record.bridge->pid) + " " + display_path(record.bridge->path) + "\n";
  }
  return text;
}

// Empty text gives a record with neither field set.
std::optional<LaunchRecord> parse_launch_record(std::string_view text) {
  LaunchRecord record;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    // A last line without a newline is still parsed.
    if (newline == std::string_view::npos) {
      text = {};
    } else {
      text.remove_prefix(newline + 1);
      // Only a carriage return that ends a line before its newline goes.
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    if (!apply_line(line, record)) return std::nullopt;
  }
  return record;
}

std::expected<std::optional<LaunchRecord>, LaunchError> read_launch_record(const std::string& path) {
  // The file is read as a private file of the effective user, up to LAUNCH_RECORD_LIMIT bytes. A
  // missing file is not an error; it means no launch is recorded.
  auto bytes = read_bounded(path, LAUNCH_RECORD_LIMIT, ::geteuid());
  if (!bytes) {
    if (bytes.error().is<HubError::NotFound>()) return std::optional<LaunchRecord>();
    return std::unexpected(LaunchError::Files{bytes.error()});
  }
  // Bytes that are not UTF-8 make the record malformed before parsing, since format_launch_record
  // writes the path as UTF-8 text.
  if (!is_valid_utf8(*bytes)) return std::unexpected(LaunchError::RecordMalformed{path});
  auto record = parse_launch_record(*bytes);
  if (!record) return std::unexpected(LaunchError::RecordMalformed{path});
  return record;
}

std::expected<std::string, LaunchError> require_runtime_dir(const BaseDirs& dirs) {
  if (!dirs.runtime_dir) {
    return std::unexpected(LaunchError::Config{ConfigError::Environment{std::string(NO_RUNTIME_DIR_TEXT)}});
  }
  return *dirs.runtime_dir;
}

// Example: runtime directory /run/user/1000 gives /run/user/1000/launch/libreoffice.pids.
std::string launch_record_path(const std::string& runtime_dir) {
  return join_path(join_path(runtime_dir, LAUNCH_DIR_NAME), LAUNCH_RECORD_NAME);
}
