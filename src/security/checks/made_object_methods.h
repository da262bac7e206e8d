#pragma once
// Methods refused on objects that the applications' libraries hand to a
// script: deleting and trashing a Gio.File, launching a Gio.AppInfo, and
// LibreOffice's SimpleFileAccess `kill`.
#include <span>

#include "python/flatten.h"
#include "security/resolution/analysis_state.h"

// Reading such a method from such an object (see object_origin.h), also
// through getattr with a literal name:
// - `delete`, `delete_async`, `trash`, `trash_async` of a Gio.File (made by
//   any function of Gio.File or Gio's file functions, a Vfs, or a method that
//   gives one: `get_child`, `get_parent`, `get_file` of a GIMP image, ...)
//   is a FileDeletion finding "Gio.File.{method}";
// - `launch` of a Gio.AppInfo (made by any function of Gio.AppInfo or
//   Gio.DesktopAppInfo, or a file's `query_default_handler`) is a
//   ProcessLaunch finding "Gio.AppInfo.launch";
// - `kill` of a SimpleFileAccess service is a FileDeletion finding
//   "SimpleFileAccess.kill".
void check_made_object_methods(AnalysisState& state, std::span<const python::FlatNode> nodes);
