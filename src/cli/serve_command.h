#pragma once
#include "base/line_writer.h"
#include "config/base_dirs.h"

// `quillmote-mcp serve`: builds the shared state, serves MCP on standard input
// and output until a signal or the end of the session, then stops in order.
// Returns the exit status.
int run_serve(const BaseDirs& dirs, LineWriter& err);
