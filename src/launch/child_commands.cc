/*
 * Builds the complete CommandSpecs for soffice and for the bridge from a program path, a
 * LaunchPlan and an environment snapshot. soffice gets the whole environment except variables
 * starting with QUILLMOTE_, plus its accept argument and start flags. The bridge gets only four
 * inherited variables, then fixed library paths, its two ports and the token path. Both children
 * start in "/".
 */
#include "launch/child_commands.h"

#include <algorithm>
#include <array>

#include "launch/launch_error.h"

namespace {

// The prefix is ASCII, so comparing raw bytes gives what comparing the name
// as text (invalid bytes replaced) would give.
constexpr std::string_view OWN_PREFIX = "QUILLMOTE_";

// Exact, case-sensitive names; every other variable is withheld from the bridge.
constexpr std::array<std::string_view, 4> BRIDGE_INHERITED = {"PATH", "HOME", "LANG", "LC_ALL"};

}  // namespace

std::string soffice_accept_argument(std::uint16_t uno_port) {
  return "--accept=socket,host=" + std::string(LOOPBACK_HOST) + ",port=" + std::to_string(uno_port) + ";urp;";
}

CommandSpec soffice_command(const std::string& soffice_program, std::uint16_t uno_port, const EnvSnapshot& env) {
  return CommandSpec{soffice_program,
                     {soffice_accept_argument(uno_port), "--norestore", "--nologo", "--nodefault"},
                     "/",
                     soffice_env_passthrough(env)};
}

CommandSpec bridge_command(const std::string& python_program, const LaunchPlan& plan, const EnvSnapshot& env) {
  EnvSnapshot child_env = bridge_env_passthrough(env);
  // These are appended after the filter, whose four names never include them, so each of these
  // variables appears exactly once.
  child_env.emplace_back("LD_LIBRARY_PATH", BRIDGE_LIBRARY_PATH);
  child_env.emplace_back("PYTHONPATH", BRIDGE_PYTHON_PATH);
  child_env.emplace_back("QUILLMOTE_UNO_PORT", std::to_string(plan.uno_port));
  child_env.emplace_back("QUILLMOTE_BRIDGE_PORT", std::to_string(plan.bridge_port));
  child_env.emplace_back("QUILLMOTE_TOKEN_PATH", plan.token_path);
  // The bridge file is python's only argument, passed exactly as given.
  return CommandSpec{python_program, {plan.bridge_file}, "/", std::move(child_env)};
}

EnvSnapshot soffice_env_passthrough(const EnvSnapshot& env) {
  EnvSnapshot kept;
  for (const auto& pair : env) {
    if (!pair.first.starts_with(OWN_PREFIX)) kept.push_back(pair);
  }
  return kept;
}

EnvSnapshot bridge_env_passthrough(const EnvSnapshot& env) {
  EnvSnapshot kept;
  for (const auto& pair : env) {
    if (std::ranges::find(BRIDGE_INHERITED, pair.first) != BRIDGE_INHERITED.end()) kept.push_back(pair);
  }
  return kept;
}
