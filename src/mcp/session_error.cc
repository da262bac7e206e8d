/*
 * Renders each SessionError case as one line of text by visiting the variant with one overload per
 * case.
 */
#include "mcp/session_error.h"

#include <fmt/format.h>

namespace {

struct SessionErrorText {
  std::string operator()(const SessionError::ConnectionClosed& e) const {
    return fmt::format("connection closed: {}", e.step);
  }
  std::string operator()(const SessionError::UnexpectedFirstMessage& e) const {
    return fmt::format("expect initialized request, but received: {}", e.message);
  }
  std::string operator()(const SessionError::SendFailed& e) const {
    return fmt::format("Send message error {}, when {}", system_error_text(e.error), e.step);
  }
  std::string operator()(const SessionError::TaskFailed& e) const {
    // E.g. task 7 without a message gives "task 7 panicked", with no quoted part.
    if (!e.message) return fmt::format("task {} panicked", e.task);
    return fmt::format("task {} panicked with message \"{}\"", e.task, *e.message);
  }
};

}  // namespace

std::string SessionError::text() const { return std::visit(SessionErrorText{}, value); }
