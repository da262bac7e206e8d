#include "security/checks/made_objects.h"

#include <algorithm>
#include <string>

#include "security/checks/uno_services.h"
#include "security/resolution/name_resolution.h"
#include "security/resolution/object_methods.h"
#include "security/tables/name_classification.h"
#include "security/tables/write_call_table.h"

namespace {

template <std::size_t N>
bool is_one_of(std::string_view text, const std::string_view (&set)[N]) {
  return std::find(std::begin(set), std::end(set), text) != std::end(set);
}

// Whether some name the callee may denote begins with one of the prefixes.
template <std::size_t N>
bool callee_below(AnalysisState& state, const python::Call& call, const std::string_view (&prefixes)[N]) {
  const CandidateList callees = all_callee_names(state, *call.func);
  return std::any_of(callees.begin(), callees.end(), [&prefixes](const std::string& callee) {
    return std::any_of(std::begin(prefixes), std::end(prefixes),
                       [&callee](std::string_view prefix) { return callee.starts_with(prefix); });
  });
}

// Every function of Gio.File gives a file or a value that has no method the
// checks judge, and so do Gio's file functions (file_new_for_path, ...).
constexpr std::string_view GIO_FILE_FUNCTIONS[] = {"gi.repository.Gio.File.", "gi.repository.Gio.file_"};

// Methods that give a Gio.File from another object: a Vfs, a GIMP image, a
// file chooser.
constexpr std::string_view GIO_FILE_GETTERS[] = {
    "get_file_for_path", "get_file_for_uri", "get_file", "get_imported_file", "get_exported_file", "get_xcf_file",
};

// Methods that give another Gio.File from a Gio.File (an enumerator of its
// children gives them by `get_child`).
constexpr std::string_view GIO_FILE_KEEPING_METHODS[] = {
    "get_child", "get_parent",       "resolve_relative_path", "get_child_for_display_name",
    "dup",       "set_display_name", "enumerate_children",    "get_container",
};

bool makes_gio_file(AnalysisState& state, const python::Call& call) {
  return is_one_of(method_name(state, call), GIO_FILE_GETTERS) || callee_below(state, call, GIO_FILE_FUNCTIONS);
}

constexpr std::string_view APP_INFO_FUNCTIONS[] = {
    "gi.repository.Gio.AppInfo.",
    "gi.repository.Gio.DesktopAppInfo.",
    "gi.repository.Gio.app_info_",
    "gi.repository.Gio.desktop_app_info_",
};

// A file's default program, and the choice of a program chooser.
constexpr std::string_view APP_INFO_GETTERS[] = {"query_default_handler", "query_default_handler_finish",
                                                 "get_app_info"};

constexpr std::string_view APP_INFO_KEEPING_METHODS[] = {"dup"};

bool makes_app_info(AnalysisState& state, const python::Call& call) {
  return is_one_of(method_name(state, call), APP_INFO_GETTERS) || callee_below(state, call, APP_INFO_FUNCTIONS);
}

constexpr std::string_view SIMPLE_FILE_ACCESS_SERVICES[] = {
    "com.sun.star.ucb.SimpleFileAccess",
    "com.sun.star.comp.ucb.SimpleFileAccess",
};

bool makes_simple_file_access(AnalysisState& state, const python::Call& call) {
  const FoldedTexts services = created_service_names(state, call);
  return std::any_of(services.texts.begin(), services.texts.end(),
                     [](const std::string& service) { return is_one_of(service, SIMPLE_FILE_ACCESS_SERVICES); });
}

// An archive is made by the write-call table's rows that open one.
template <const std::string_view& ARCHIVE_CLASS>
bool opens_archive(AnalysisState& state, const python::Call& call) {
  const CandidateList callees = all_callee_names(state, *call.func);
  return std::any_of(callees.begin(), callees.end(), [](const std::string& callee) {
    return opened_archive_class(canonical_module_name(callee)) == ARCHIVE_CLASS;
  });
}

constexpr std::string_view ZIP_FILE = "zipfile.ZipFile";
constexpr std::string_view TAR_FILE = "tarfile.TarFile";

}  // namespace

const ObjectKind GIO_FILE_OBJECTS = {GIO_FILE_KEEPING_METHODS, makes_gio_file};
const ObjectKind APP_INFO_OBJECTS = {APP_INFO_KEEPING_METHODS, makes_app_info};
const ObjectKind SIMPLE_FILE_ACCESS_OBJECTS = {{}, makes_simple_file_access};
const ObjectKind ZIP_FILE_OBJECTS = {{}, opens_archive<ZIP_FILE>};
const ObjectKind TAR_FILE_OBJECTS = {{}, opens_archive<TAR_FILE>};
