#pragma once
// The fixed texts that the Inkscape module hands to its child processes or
// writes to disk unchanged. They are kept as readable files in embedded/.
#include <string_view>

#include "embedded/document_template.svg.h"
#include "embedded/runner_prelude.py.h"
#include "embedded/state_script.py.h"

// Python program run with "-c": limits the process, runs a script file and
// reports its exception or its `result`.
inline constexpr std::string_view RUNNER_PRELUDE = RUNNER_PRELUDE_PY;

// Python program run with "-c": describes the working document as JSON.
inline constexpr std::string_view STATE_SCRIPT = STATE_SCRIPT_PY;

// A new working document: an A4 page with one empty layer "Layer 1".
inline constexpr std::string_view DOCUMENT_TEMPLATE = DOCUMENT_TEMPLATE_SVG;
static_assert(DOCUMENT_TEMPLATE.size() == 270);
