#pragma once
// Why an MCP session failed; its text follows "MCP session failed: ".
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/system_error.h"

struct SessionError {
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

  template <typename Alternative>
    requires std::is_constructible_v<Variant, Alternative>
  SessionError(Alternative alternative) : value(std::move(alternative)) {}

  std::string text() const;
  bool operator==(const SessionError&) const = default;

  Variant value;
};

