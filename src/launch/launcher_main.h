#pragma once
// The entry of quillmote-launch: reads the command line, runs the start or
// the stop flow, reports the outcome and chooses the exit status.
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "base/line_writer.h"
#include "config/base_dirs.h"
#include "config/config_error.h"
#include "launch/env_snapshot.h"
#include "launch/launch_paths.h"

// Where the base directories come from; the program resolves them from its
// own environment.
using EnvSource = std::function<std::expected<BaseDirs, ConfigError>()>;

// The base directories, or exit status 1 after "quillmote-launch: error: {}"
// went to `err` (a failure of that write is ignored).
std::expected<BaseDirs, int> resolve_dirs_or_report(const EnvSource& source, LineWriter& err);

// Everything the program does after taking its arguments (without the
// program name) and its environment; returns the exit status 0, 1 or 2.
int run_launcher(const std::vector<std::string>& args, const EnvSnapshot& env, const LaunchPaths& paths,
                 const EnvSource& source, LineWriter& out, LineWriter& err);

// The program's entry: makes descriptors 0 to 2 and SIGPIPE safe, takes the
// environment snapshot and runs with the fixed paths.
int launcher_main(int argc, char** argv);
