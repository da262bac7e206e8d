#pragma once
// An MCP session over a pair of byte streams, one JSON-RPC message per line:
// the handshake, then one task per request until the input ends. Reading and
// writing happen on the blocking pool, never on the runtime thread.
#include <asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <memory>

#include "config/config.h"
#include "mcp/byte_stream.h"
#include "mcp/session_error.h"
#include "mcp/tool_table.h"
#include "runtime/blocking_pool.h"

struct SessionStreams {
  std::shared_ptr<ByteSource> input;
  std::shared_ptr<ByteSink> output;
};

// Standard input and standard output of the process.
SessionStreams standard_streams();

// The longest request line kept: enough for a script of `max_script_bytes`
// even if every byte of it arrives escaped, and never under 16 MiB.
std::size_t max_request_line_bytes(const HubLimits& limits);

// Succeeds when the input ends after the handshake. At the end of input it
// lets running requests finish and gives their answers a few seconds to leave.
// Dropping it (stopping the runtime) ends it wherever it stands.
asio::awaitable<std::expected<void, SessionError>> run_mcp_session(BlockingPool& pool, ToolTable tools,
                                                                   HubLimits limits, SessionStreams streams);
