#pragma once
// Blender's settings that make it run Python code: a driver's expression, a
// text block registered as a module, the script directories its reloads run.
#include <span>

#include "python/flatten.h"
#include "security/resolution/analysis_state.h"

// A store to an attribute `expression` (a driver's, which Blender evaluates
// as Python; no other object can be told from a driver by its name): a text
// literal is added to `statement_texts`, to be analysed as script text, and
// any other value is an AnalysisBypass finding "driver.expression". A store
// to `use_module` of anything but a literal False, None or 0 ("Text.use_module":
// Blender runs the text block at its next start), a store to
// `script_directory`, and `script_directories.new` read from any object are
// AnalysisBypass findings, and so is a store into `bpy.app.driver_namespace`
// (an item, or augmented) of anything but a function the script defines
// (see function_types.h), as the expressions read those names unseen.
// Stores are plain, annotated and augmented assignments and `setattr` with a
// literal name.
void check_blender_code_settings(AnalysisState& state, std::span<const python::FlatNode> nodes);
