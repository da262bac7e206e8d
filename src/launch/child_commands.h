#pragma once
// The two children of the launcher, LibreOffice and the bridge script, as
// complete command specs: program, arguments, working directory, environment.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/child_command.h"
#include "launch/env_snapshot.h"

struct LaunchPlan {
  std::string bridge_file;  // exactly as given on the command line
  std::string token_path;   // passed on to the bridge, never read here
  std::uint16_t uno_port = 0;
  std::uint16_t bridge_port = 0;
};

inline constexpr std::string_view BRIDGE_LIBRARY_PATH = "/usr/lib/libreoffice/program";
inline constexpr std::string_view BRIDGE_PYTHON_PATH = "/usr/lib/python3/dist-packages";

// "--accept=socket,host=127.0.0.1,port={port};urp;"
std::string soffice_accept_argument(std::uint16_t uno_port);

CommandSpec soffice_command(const std::string& soffice_program, std::uint16_t uno_port, const EnvSnapshot& env);
CommandSpec bridge_command(const std::string& python_program, const LaunchPlan& plan, const EnvSnapshot& env);

// Everything except the variables of the system's own prefix "QUILLMOTE_".
EnvSnapshot soffice_env_passthrough(const EnvSnapshot& env);

// Only PATH, HOME, LANG and LC_ALL.
EnvSnapshot bridge_env_passthrough(const EnvSnapshot& env);
