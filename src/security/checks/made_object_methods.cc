/*
 * Finds deletion and launch methods read from Gio.File, Gio.AppInfo and SimpleFileAccess objects
 * by passing one table to check_refused_methods.
 */
#include "security/checks/made_object_methods.h"

#include "security/checks/made_objects.h"
#include "security/resolution/object_methods.h"

namespace {

constexpr std::string_view GIO_FILE_DELETIONS[] = {"delete", "delete_async", "trash", "trash_async"};

// The other launch methods are refused on whatever object they are read.
constexpr std::string_view APP_INFO_LAUNCHES[] = {"launch"};

constexpr std::string_view SIMPLE_FILE_ACCESS_DELETIONS[] = {"kill"};

// Each row pairs an object kind from made_objects.h with the methods refused on it, the finding's
// category and the kind's display name.
constexpr RefusedMethods REFUSED_METHODS[] = {
    {&GIO_FILE_OBJECTS, GIO_FILE_DELETIONS, GuardCategory::FileDeletion, "Gio.File"},
    {&APP_INFO_OBJECTS, APP_INFO_LAUNCHES, GuardCategory::ProcessLaunch, "Gio.AppInfo"},
    {&SIMPLE_FILE_ACCESS_OBJECTS, SIMPLE_FILE_ACCESS_DELETIONS, GuardCategory::FileDeletion, "SimpleFileAccess"},
};

}  // namespace

void check_made_object_methods(AnalysisState& state, std::span<const python::FlatNode> nodes) {
  check_refused_methods(state, nodes, REFUSED_METHODS);
}
