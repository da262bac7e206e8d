/*
 * Renders each bridge failure cause as one line of display text by visiting the error's variant.
 * The visitor needs one overload per case of the variant, so a new case needs a new operator here.
 */
#include "protocol/bridge_client_error.h"

#include <fmt/format.h>

namespace {

struct BridgeClientErrorText {
  std::string operator()(const BridgeClientError::Connect& e) const {
    // An empty detail falls back to the system error's text; a non-empty one replaces it, giving
    // "cannot connect to the bridge: connection timed out".
    return fmt::format("cannot connect to the bridge: {}", e.detail.empty() ? system_error_text(e.error) : e.detail);
  }
  std::string operator()(const BridgeClientError::Handshake& e) const {
    return fmt::format("bridge handshake failed: {}", e.text);
  }
  std::string operator()(const BridgeClientError::Busy&) const { return "the bridge is busy with a previous request"; }
  std::string operator()(const BridgeClientError::Timeout&) const { return "the bridge did not answer in time"; }
  std::string operator()(const BridgeClientError::Closed& e) const {
    // request_sent tells apart a connection found closed before sending from one that closed after
    // the request went out.
    return e.request_sent ? "the connection to the bridge closed after the request was sent"
                          : "the connection to the bridge is closed";
  }
  std::string operator()(const BridgeClientError::LineTooLong& e) const {
    return fmt::format("a protocol line is longer than {} bytes", e.limit);
  }
  std::string operator()(const BridgeClientError::Protocol& e) const {
    return fmt::format("protocol error: {}", e.text);
  }
};

}  // namespace

std::string BridgeClientError::text() const { return std::visit(BridgeClientErrorText{}, value); }
