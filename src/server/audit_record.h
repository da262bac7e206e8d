#pragma once
// What one audit journal line says about a tool call. Absent fields are
// written as null.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "server/guard_verdict.h"

struct AuditRecord {
  std::optional<std::string> ts;  // set when the line is written
  std::optional<std::string> tool;
  std::optional<std::string> target_app;
  std::optional<std::string> status;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::uint64_t> script_bytes;
  std::optional<std::string> script_sha256;
  std::optional<GuardVerdict> guard;  // none when the call ended before the guard ran
  std::optional<std::uint64_t> output_bytes;
};

// Clean as [], Refused as the category codes, Bypassed as "bypassed".
nlohmann::json guard_verdict_json(const GuardVerdict& verdict);

// The nine fields as one object, absent ones as null.
nlohmann::json audit_record_object(const AuditRecord& record);
