#pragma once
// A blocking TCP connection to 127.0.0.1, made within a time limit.
#include <chrono>
#include <cstdint>
#include <expected>

#include "base/unique_fd.h"
#include "protocol/bridge_client_error.h"

// Connects a close-on-exec socket to 127.0.0.1:`port`. The socket is in
// blocking mode afterwards.
std::expected<UniqueFd, BridgeClientError> connect_loopback(std::uint16_t port, std::chrono::milliseconds timeout);
