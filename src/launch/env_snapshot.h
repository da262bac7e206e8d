#pragma once
// The launcher's environment as (name, value) byte strings, taken once at
// start, in the order the process environment holds them.
#include <string>
#include <utility>
#include <vector>

using EnvSnapshot = std::vector<std::pair<std::string, std::string>>;

// Entries without "=" (after the first byte) are not variables and are left out.
EnvSnapshot take_env_snapshot(char** environment);
