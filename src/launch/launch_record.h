#pragma once
// The launch record: the private file that names the LibreOffice process and
// the bridge process of the last start, <runtime dir>/launch/libreoffice.pids.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "config/base_dirs.h"
#include "launch/launch_error.h"

inline constexpr std::uint64_t LAUNCH_RECORD_LIMIT = 4096;
inline constexpr std::string_view LAUNCH_DIR_NAME = "launch";
inline constexpr std::string_view LAUNCH_RECORD_NAME = "libreoffice.pids";

struct RecordedBridge {
  std::uint32_t pid = 0;
  std::string path;
  bool operator==(const RecordedBridge&) const = default;
};

struct LaunchRecord {
  std::optional<std::uint32_t> soffice;
  std::optional<RecordedBridge> bridge;
  bool operator==(const LaunchRecord&) const = default;
};

// "soffice {pid}" then "bridge {pid} {path}", each present field on a line of
// its own; the path is written as UTF-8 text.
std::string format_launch_record(const LaunchRecord& record);

// The record in the text, or nothing when the text is not in the record's form.
std::optional<LaunchRecord> parse_launch_record(std::string_view text);

// No record when the file does not exist; LaunchError::Files when it cannot be
// read as a private file; LaunchError::RecordMalformed when it is not a record.
std::expected<std::optional<LaunchRecord>, LaunchError> read_launch_record(const std::string& path);

// The runtime directory, or the error both flows give without one.
std::expected<std::string, LaunchError> require_runtime_dir(const BaseDirs& dirs);

std::string launch_record_path(const std::string& runtime_dir);
