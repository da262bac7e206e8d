#pragma once
#include "cli/output.h"
#include "config/base_dirs.h"

// `quillmote-mcp init [--rotate]`: private directories, the example
// configuration (written once) and the token. Returns the exit status.
int run_init(const BaseDirs& dirs, bool rotate, OutputStream out, OutputStream err);
