/*
 * Reports deletions of Gio files. for_each_attribute_read finds reads of delete, delete_async,
 * trash or trash_async, and judge_read records a FileDeletion finding, named after the method,
 * when the read's object is a Gio.File. An object is a Gio.File if it is a call whose callee
 * resolves to one of the File makers, or a file-keeping method called on such a file. A name also
 * counts when one of its assigned values is a Gio.File.
 */
#include "security/gio_file_deletions.h"

#include <algorithm>
#include <string>

#include "security/attribute_reads.h"
#include "security/name_resolution.h"

namespace {

// Callee names must match these fully resolved names exactly.
constexpr std::string_view GIO_FILE_MAKERS[] = {
    "gi.repository.Gio.File.new_for_path",
    "gi.repository.Gio.File.new_for_uri",
    "gi.repository.Gio.File.parse_name",
    "gi.repository.Gio.File.new_for_commandline_arg",
};

// Methods that give another Gio.File from a Gio.File.
constexpr std::string_view GIO_FILE_KEEPING_METHODS[] = {
    "get_child",
    "get_parent",
    "resolve_relative_path",
    "get_child_for_display_name",
};

constexpr std::string_view GIO_FILE_DELETIONS[] = {"delete", "delete_async", "trash", "trash_async"};

template <std::size_t N>
bool is_one_of(std::string_view text, const std::string_view (&set)[N]) {
  return std::find(std::begin(set), std::end(set), text) != std::end(set);
}

// Recognition deeper than the resolution depth sets overflow: the analysis
// then fails closed rather than answering "not a file".
bool is_gio_file(AnalysisState& state, const python::Node& expr, std::uint64_t depth, VisitingList& visiting) {
  if (depth > MAX_RESOLUTION_DEPTH) {
    state.overflow = true;
    return false;
  }
  if (!take_unit(state)) return false;
  if (const auto* call = python::node_cast<python::Call>(&expr)) {
    VisitingList callee_visiting;
    // Callee resolution starts at depth 0 with its own visiting list, apart from the chain of
    // names this recursion is following.
    for (const std::string& callee : resolve_expr_names(state, *call->func, 0, callee_visiting)) {
      if (is_one_of(callee, GIO_FILE_MAKERS)) return true;
    }
    const auto* method = python::node_cast<python::Attribute>(call->func);
    if (method == nullptr || !is_one_of(method->attr->id, GIO_FILE_KEEPING_METHODS)) return false;
    return is_gio_file(state, *method->value, depth + 1, visiting);
  }
  const auto* name = python::node_cast<python::Name>(&expr);
  if (name == nullptr) return false;
  const auto assigned = state.assignments.find(name->id);
  if (assigned == state.assignments.end()) return false;
  // A name already on the chain, as in f = f.get_parent(), is judged not a file. This ends cycles
  // of assignments.
  if (std::find(visiting.begin(), visiting.end(), name->id) != visiting.end()) return false;
  visiting.push_back(name->id);
  bool found = false;
  for (const python::Node* value : assigned->second) {
    if (state.overflow) break;
    found = is_gio_file(state, *value, depth + 1, visiting);
    if (found) break;
  }
  visiting.pop_back();
  // A match found after overflow was set still gives false, so the overflow flag alone carries the
  // failure.
  return found && !state.overflow;
}

void judge_read(AnalysisState& state, const python::Node& object, std::string_view method, std::uint64_t line) {
  if (!is_one_of(method, GIO_FILE_DELETIONS)) return;
  VisitingList visiting;
  // Each judged read starts a fresh visiting list at depth 0.
  if (is_gio_file(state, object, 0, visiting)) {
    record_finding(state, GuardCategory::FileDeletion, "Gio.File." + std::string(method), line);
  }
}

}  // namespace

void check_gio_file_deletions(AnalysisState& state, std::span<const python::FlatNode> nodes) {
  const auto deletion = [](std::string_view name) { return is_one_of(name, GIO_FILE_DELETIONS); };
  const auto judge = [&state](const python::Node& object, std::string_view method, std::uint64_t line) {
    judge_read(state, object, method, line);
  };
  for_each_attribute_read(state, nodes, deletion, judge);
}
