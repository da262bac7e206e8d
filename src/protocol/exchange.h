#pragma once
// One request and its answer over an open bridge connection.
#include <chrono>
#include <expected>

#include <nlohmann/json.hpp>

#include "protocol/bridge_client_error.h"
#include "protocol/bridge_connection.h"

// Sends `request` (an object; its `id` is set to the next "r{n}" of the
// connection) and waits until `timeout` has passed for the answer carrying the
// same id. Only one request uses a connection at a time: a second one fails at
// once as busy, and so does one sent while the answer of a timed-out request
// is still outstanding. A connection that can no longer be trusted is marked
// broken and shut down.
std::expected<nlohmann::json, BridgeClientError> exchange(BridgeConnection& connection, nlohmann::json request,
                                                          std::chrono::steady_clock::duration timeout);
