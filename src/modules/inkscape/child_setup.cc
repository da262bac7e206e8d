/*
 * Builds the environments and the limit arguments that the Inkscape module hands to its child
 * processes, starting from pairs captured once by capture_passthrough_env.
 */
#include "modules/inkscape/child_setup.h"

#include <algorithm>
#include <cstdlib>

EnvPairs capture_passthrough_env() {
  EnvPairs pairs;
  for (const std::string_view name : PASSTHROUGH_VARS) {
    // Unset variables are left out; a variable set to an empty value is kept.
    if (const char* value = std::getenv(std::string(name).c_str())) pairs.emplace_back(name, value);
  }
  return pairs;
}

bool is_passthrough_var(const std::pair<std::string, std::string>& pair) {
  return std::find(PASSTHROUGH_VARS.begin(), PASSTHROUGH_VARS.end(), pair.first) != PASSTHROUGH_VARS.end();
}

EnvPairs child_environment(const EnvPairs& pairs, std::string_view extensions_dir,
                           const std::optional<DocumentVars>& document) {
  EnvPairs env;
  for (const auto& pair : pairs) {
    // Pairs whose name is not in PASSTHROUGH_VARS never reach the child, whatever the caller
    // passes in.
    if (is_passthrough_var(pair)) env.push_back(pair);
  }
  env.emplace_back("PYTHONPATH", extensions_dir);
  // Numeric libraries would otherwise start a thread per core, each
  // reserving address space against the child's limit.
  env.emplace_back("OPENBLAS_NUM_THREADS", "1");
  env.emplace_back("OMP_NUM_THREADS", "1");
  if (document) {
    env.emplace_back("QVT_DOCUMENT", document->document);
    env.emplace_back("QVT_WORK_DIR", document->work_dir);
  }
  return env;
}

std::array<std::string, 3> limit_arguments(std::uint32_t timeout_s, std::uint64_t address_space_bytes) {
  // A timeout of 0 becomes "1"; the address-space bytes are passed on unchanged.
  return {std::to_string(std::max<std::uint32_t>(timeout_s, 1)), std::to_string(address_space_bytes),
          std::string(OPEN_FILE_LIMIT)};
}
