#pragma once
#include "base/line_writer.h"
#include "config/base_dirs.h"

// `quillmote-mcp init [--rotate]`: private directories, the example
// configuration (written once) and the token. Returns the exit status.
int run_init(const BaseDirs& dirs, bool rotate, LineWriter& out, LineWriter& err);
