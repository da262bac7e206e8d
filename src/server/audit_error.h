#pragma once
// A failed audit journal operation.
#include <string>

struct AuditError {
  std::string reason;

  // "audit journal unavailable: {reason}"
  std::string text() const { return "audit journal unavailable: " + reason; }
};
