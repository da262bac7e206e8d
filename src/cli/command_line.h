#pragma once
// The command line of quillmote-mcp: `serve` (the default), `init [--rotate]`,
// generated help and version output.
#include <string>
#include <variant>
#include <vector>

#include "mcp/server_identity.h"

// The program is named and versioned as the server it serves.
inline constexpr std::string_view PROGRAM_NAME = SERVER_NAME;
inline constexpr std::string_view PROGRAM_VERSION = SERVER_VERSION;

struct ServeCommand {};
struct InitCommand {
  bool rotate = false;
};
using CliCommand = std::variant<ServeCommand, InitCommand>;

// What parsing decided when it did not yield a command: text for standard
// output (help, version; status 0) or a usage error for standard error
// (status 2).
struct CliOutput {
  std::string text;
  bool is_usage_error;
};

std::variant<CliCommand, CliOutput> parse_command_line(const std::vector<std::string>& args);
