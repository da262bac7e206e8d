#pragma once
// The work directory read from the environment: `os.environ['QVT_WORK_DIR']`,
// `os.environ.get('QVT_WORK_DIR')` and `os.getenv('QVT_WORK_DIR')` hold the
// directory the server gave the script, unless the script changes the
// environment somewhere.
#include <optional>
#include <string>

#include "python/syntax_tree.h"
#include "security/resolution/analysis_state.h"

// Notes where the node may reach os.environ (the binding pass calls it for
// every node).
void note_environment_uses(AnalysisState& state, const python::Node& node);

// The work directory when the expression reads QVT_WORK_DIR from the
// environment and the script never changes it: every use of os.environ only
// reads it, and neither putenv nor unsetenv nor a text naming them appears.
// A default given to `get` is a value it may have too, so it is returned in
// `default_value`.
struct EnvironmentRead {
  std::string work_dir;
  const python::Node* default_value = nullptr;
};
std::optional<EnvironmentRead> work_dir_from_environment(AnalysisState& state, const python::Node& expr);
