#pragma once
// Why an MCP session failed; its text follows "MCP session failed: ".
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/closed_type.h"
#include "base/system_error.h"

struct SessionErrorCases {
  // The input ended while waiting for `step`.
  struct ConnectionClosed {
    std::string step;
    bool operator==(const ConnectionClosed&) const = default;
  };
  // The first message could not start a session; `message` renders it.
  struct UnexpectedFirstMessage {
    std::string message;
    bool operator==(const UnexpectedFirstMessage&) const = default;
  };
  // An answer of the handshake could not be written.
  struct SendFailed {
    SystemError error;
    std::string step;
    bool operator==(const SendFailed&) const = default;
  };
  // The session's task ended by an exception.
  struct TaskFailed {
    std::uint64_t task;
    std::optional<std::string> message;
    bool operator==(const TaskFailed&) const = default;
  };

  using Variant = std::variant<ConnectionClosed, UnexpectedFirstMessage, SendFailed, TaskFailed>;
};

struct SessionError : ClosedType<SessionErrorCases> {
  using ClosedType::ClosedType;

  std::string text() const;
};
