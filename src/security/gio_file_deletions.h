#pragma once
// Files deleted through GObject introspection's Gio (GIMP 3, GTK): `delete`
// and `trash` on a Gio.File, recognised as path objects are.
#include <span>

#include "python/flatten.h"
#include "security/analysis_state.h"

// Reading `delete`, `trash` or their asynchronous forms of a Gio.File (made by
// Gio.File.new_for_path, new_for_uri, parse_name or new_for_commandline_arg,
// kept by its child and parent methods, or a name assigned one), also through
// getattr with a literal name, is a FileDeletion finding "Gio.File.{method}".
void check_gio_file_deletions(AnalysisState& state, std::span<const python::FlatNode> nodes);
