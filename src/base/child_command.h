#pragma once
// A child process to start: program, arguments, working directory and its
// complete environment (nothing is inherited). All byte strings.
#include <string>
#include <utility>
#include <vector>

struct CommandSpec {
  std::string program;
  std::vector<std::string> args;
  std::string cwd;
  std::vector<std::pair<std::string, std::string>> env;
};
