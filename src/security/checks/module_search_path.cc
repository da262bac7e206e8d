#include "security/checks/module_search_path.h"

#include <algorithm>
#include <string>

#include "security/resolution/attribute_reads.h"
#include "security/resolution/callee_form.h"
#include "security/resolution/name_resolution.h"
#include "security/tables/name_classification.h"

namespace {

constexpr std::string_view PACKAGE_PATH = "__path__";

// The attribute names under which a search path is read (sys.path, a
// package's __path__): only expressions spelled so are resolved for it.
constexpr std::string_view SEARCH_PATH_ATTRIBUTES[] = {
    "path", "path_hooks", "meta_path", "path_importer_cache", PACKAGE_PATH,
};

// The special methods of a list or a dictionary that leave it as it is.
constexpr std::string_view READING_SPECIAL_METHODS[] = {
    "__len__",    "__contains__", "__getitem__", "__iter__", "__reversed__", "__repr__",  "__str__",
    "__format__", "__eq__",       "__ne__",      "__hash__", "__sizeof__",   "__class__", "__doc__",
};

// The names of the functions and methods that change the list or dictionary
// given as their first argument (list.insert, operator.setitem).
constexpr std::string_view CHANGING_FUNCTIONS[] = {
    "append",     "extend",  "insert",  "remove",  "pop",  "clear",   "reverse", "sort", "update",
    "setdefault", "popitem", "setitem", "delitem", "iadd", "iconcat", "imul",    "ior",
};

template <std::size_t N>
bool is_one_of(std::string_view text, const std::string_view (&set)[N]) {
  return std::find(std::begin(set), std::end(set), text) != std::end(set);
}

// Whether a function of this name may change the container given as its
// first argument: a changing method of a list or a dictionary, or a special
// method but those that only read.
bool may_change(std::string_view function) {
  if (is_one_of(function, CHANGING_FUNCTIONS)) return true;
  return function.starts_with("__") && !is_one_of(function, READING_SPECIAL_METHODS);
}

// Whether a method read from a search path may change it: as above, or a
// private member (a package's __path__ may be an object that keeps its list
// in `_path`). Other names (`split`) are no method of these containers.
bool may_change_from_inside(std::string_view method) {
  return may_change(method) || (method.starts_with('_') && !is_one_of(method, READING_SPECIAL_METHODS));
}

// Whether an expression is spelled so that it may be a search path: an
// attribute named like one, a name the script imports or assigns (from sys
// import path), or what a call returns (getattr(sys, 'path')).
bool may_be_search_path(const AnalysisState& state, const python::Node& expr) {
  return may_denote(state, expr, SEARCH_PATH_ATTRIBUTES);
}

// The search paths an expression may be, each once.
CandidateList search_paths_of(AnalysisState& state, const python::Node& expr) {
  if (!may_be_search_path(state, expr)) return {};
  if (const auto read = read_attribute(state, expr)) return module_search_paths(state, *read->object, read->attr);
  VisitingList visiting;
  CandidateList names = resolve_expr_names(state, expr, 1, visiting);
  std::erase_if(names, [](const std::string& name) { return !is_module_search_path(name); });
  remove_repeated_candidates(names);
  return names;
}

void record_bypass(AnalysisState& state, std::string message, std::uint64_t line) {
  if (!charge_text(state, message.size())) return;
  record_finding(state, GuardCategory::AnalysisBypass, std::move(message), line);
}

// `prefix` and `suffix` around each search path the target may be.
void judge_change(AnalysisState& state, const python::Node& target, std::string_view prefix, std::string_view suffix,
                  std::uint64_t line) {
  for (const std::string& path : search_paths_of(state, target)) {
    record_bypass(state, std::string(prefix) + path + std::string(suffix), line);
  }
}

void check_attribute(AnalysisState& state, const python::Attribute& attribute) {
  const std::uint64_t line = line_of(state, attribute);
  switch (attribute.ctx) {
    case python::ExprContext::Store: judge_change(state, attribute, "", " = ...", line); return;
    case python::ExprContext::Del: judge_change(state, attribute, "del ", "", line); return;
    case python::ExprContext::Load: return;
  }
}

void check_subscript(AnalysisState& state, const python::Subscript& subscript) {
  const std::uint64_t line = line_of(state, subscript);
  switch (subscript.ctx) {
    case python::ExprContext::Store: judge_change(state, *subscript.value, "", "[...] =", line); return;
    case python::ExprContext::Del: judge_change(state, *subscript.value, "del ", "[...]", line); return;
    case python::ExprContext::Load: return;
  }
}

// `p += [d]` changes the list a name is bound to in place.
void check_augmented_name(AnalysisState& state, const python::AugAssign& assignment) {
  if (assignment.target->kind != python::NodeKind::Name) return;
  judge_change(state, *assignment.target, "", " = ...", line_of(state, assignment));
}

void judge_method(AnalysisState& state, const python::Node& object, std::string_view method, std::uint64_t line) {
  for (const std::string& path : search_paths_of(state, object)) {
    record_bypass(state, path + "." + std::string(method), line);
  }
}

// The last component of every name the callee may be, when it is spelled as
// something that may name a changing function.
CandidateList callee_functions(AnalysisState& state, const python::Node& callee) {
  if (const auto* attribute = python::node_cast<python::Attribute>(&callee)) {
    if (!may_change(attribute->attr->id)) return {};
    return {std::string(attribute->attr->id)};
  }
  CandidateList names = callee_names(state, callee, CHANGING_FUNCTIONS);
  for (std::string& name : names) name.erase(0, name.rfind('.') + 1);
  std::erase_if(names, [](const std::string& name) { return !may_change(name); });
  remove_repeated_candidates(names);
  return names;
}

// list.insert(sys.path, 0, d), operator.setitem(sys.path, ...).
void check_changing_call(AnalysisState& state, const python::Call& call) {
  if (call.args().empty() || call.args()[0]->kind == python::NodeKind::Starred) return;
  const python::Node& first = *call.args()[0];
  if (!may_be_search_path(state, first)) return;
  const std::uint64_t line = line_of(state, call);
  for (const std::string& function : callee_functions(state, effective_callee(state, *call.func))) {
    judge_method(state, first, function, line);
  }
}

}  // namespace

CandidateList module_search_paths(AnalysisState& state, const python::Node& object, std::string_view attribute) {
  VisitingList visiting;
  CandidateList objects = resolve_expr_names(state, object, 1, visiting);
  if (!charge_appended(state, objects.size(), attribute.size())) return {};
  CandidateList paths = append_attribute(std::move(objects), attribute);
  std::erase_if(paths, [](const std::string& path) { return !is_module_search_path(path); });
  if (paths.empty() && attribute == PACKAGE_PATH) paths.emplace_back(PACKAGE_PATH);
  remove_repeated_candidates(paths);
  return paths;
}

void check_module_search_path(AnalysisState& state, std::span<const python::FlatNode> nodes) {
  for (const python::FlatNode& entry : nodes) {
    if (state.overflow) return;
    const python::Node& node = *entry.node;
    if (const auto* attribute = python::node_cast<python::Attribute>(&node)) {
      check_attribute(state, *attribute);
    } else if (const auto* subscript = python::node_cast<python::Subscript>(&node)) {
      check_subscript(state, *subscript);
    } else if (const auto* assignment = python::node_cast<python::AugAssign>(&node)) {
      check_augmented_name(state, *assignment);
    } else if (const auto* call = python::node_cast<python::Call>(&node)) {
      check_changing_call(state, *call);
    }
  }
  const auto changing = [](std::string_view method) { return may_change_from_inside(method); };
  const auto judge = [&state](const python::Node& object, std::string_view method, std::uint64_t line) {
    judge_method(state, object, method, line);
  };
  for_each_attribute_read(state, nodes, changing, judge);
}
