#pragma once
// The errors only the server has: refused tool calls, answers that could not
// be made safe to hand out, and a failed audit journal.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/closed_type.h"

struct ServerErrorCases {
  struct UnknownTarget {
    std::vector<std::string> active;
  };
  struct ScriptTooLarge {
    std::uint64_t size;
    std::uint64_t limit;
  };
  struct LimitBelowMarker {
    std::uint64_t limit;
  };

  using Variant = std::variant<UnknownTarget, ScriptTooLarge, LimitBelowMarker>;
};

struct ServerError : ClosedType<ServerErrorCases> {
  using ClosedType::ClosedType;

  std::string text() const;
};

// Why an answer could not be made safe to hand out.
struct OutputErrorCases {
  struct NotObject {};
  struct Bound {
    ServerError error;
  };
  struct Serialise {
    std::string text;
  };

  using Variant = std::variant<NotObject, Bound, Serialise>;
};

struct OutputError : ClosedType<OutputErrorCases> {
  using ClosedType::ClosedType;

  std::string text() const;
};

// A failed audit journal operation.
struct AuditError {
  std::string reason;

  // "audit journal unavailable: {reason}"
  std::string text() const { return "audit journal unavailable: " + reason; }
};
