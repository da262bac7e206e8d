#pragma once
// The failure of a bridge connection or request, one variant per cause, with
// one display text each.
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/closed_type.h"
#include "base/system_error.h"

struct BridgeClientErrorCases {
  // The connect itself failed. `detail`, when set, replaces the system's text
  // (a connect that timed out is shown as "connection timed out").
  struct Connect {
    SystemError error;
    std::string detail;
  };
  struct Handshake {
    std::string text;
  };
  struct Busy {};
  struct Timeout {};
  struct Closed {
    bool request_sent = false;
  };
  struct LineTooLong {
    std::uint64_t limit = 0;
  };
  struct Protocol {
    std::string text;
  };

  using Variant = std::variant<Connect, Handshake, Busy, Timeout, Closed, LineTooLong, Protocol>;
};

struct BridgeClientError : ClosedType<BridgeClientErrorCases> {
  using ClosedType::ClosedType;

  std::string text() const;
};
