#include "security/checks/guarded_stores.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "security/checks/module_search_path.h"
#include "security/resolution/attribute_reads.h"
#include "security/resolution/name_resolution.h"
#include "security/tables/name_classification.h"
#include "security/tables/string_literal.h"

namespace {

// The builtins that set or delete an attribute of their first argument, and
// the methods that do so for the object they are read from (or, read from a
// class, for their first argument).
constexpr std::string_view SETTER_FUNCTIONS[] = {"setattr", "delattr"};
constexpr std::string_view SETTER_METHODS[] = {"__setattr__", "__delattr__"};
constexpr std::string_view MODULE_ATTRIBUTE_HOOK = "__getattr__";
constexpr std::string_view SETTER_NAMES[] = {"setattr", "delattr", "__setattr__", "__delattr__"};

template <std::size_t N>
std::optional<std::string_view> one_of(std::string_view text, const std::string_view (&set)[N]) {
  const auto found = std::find(std::begin(set), std::end(set), text);
  if (found == std::end(set)) return std::nullopt;
  return *found;
}

// The positional argument at `index`, unless it or one before it is unpacked.
const python::Node* argument(const python::Call& call, std::uint32_t index) {
  for (std::uint32_t i = 0; i < call.args().size() && i <= index; ++i) {
    if (call.args()[i]->kind == python::NodeKind::Starred) return nullptr;
  }
  return index < call.args().size() ? call.args()[index] : nullptr;
}

// The names the object may denote, each once, builtins spelled out (so that
// builtins.str stays builtins.str in a message rather than str).
CandidateList object_names(AnalysisState& state, const python::Node& object) {
  VisitingList visiting;
  CandidateList names = resolve_expr_names(state, object, 1, visiting);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// The setter method a resolved name reads (os.path.__setattr__), with the
// object it is read from.
std::optional<std::pair<std::string_view, std::string_view>> split_setter_method(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto method = one_of(name.substr(dot + 1), SETTER_METHODS);
  if (!method) return std::nullopt;
  return std::pair{*method, name.substr(0, dot)};
}

void record_setter(AnalysisState& state, std::string_view setter, const std::string& object, std::uint64_t line) {
  if (!holds_guarded_names(object)) return;
  if (!charge_text(state, object.size())) return;
  record_finding(state, GuardCategory::AnalysisBypass, std::string(setter) + "(" + object + ", ...)", line);
}

// Whether an expression the guard cannot name may still be a guarded object:
// some name or attribute read inside it may denote one ([os.path][0]).
bool mentions_guarded_object(AnalysisState& state, const python::Node& expr) {
  for (const python::FlatNode& entry : python::flatten_nodes(expr)) {
    if (!take_unit(state)) return false;
    if (entry.kind != python::NodeKind::Name && entry.kind != python::NodeKind::Attribute) continue;
    VisitingList visiting;
    const CandidateList names = resolve_expr_names(state, *entry.node, 1, visiting);
    if (std::any_of(names.begin(), names.end(), [](const std::string& name) { return holds_guarded_names(name); })) {
      return true;
    }
  }
  return false;
}

// A setter given a literal attribute name that makes `object.name` a module
// search path stores into it as `sys.path = [...]` does (see
// module_search_path.h); the paths are those of `object.name`.
void record_search_path_stores(AnalysisState& state, std::string_view setter, const CandidateList& paths,
                               std::uint64_t line) {
  const bool deleted = setter == "delattr" || setter == "__delattr__";
  for (const std::string& path : paths) {
    if (!charge_text(state, path.size())) return;
    record_finding(state, GuardCategory::AnalysisBypass, deleted ? "del " + path : path + " = ...", line);
  }
}

std::optional<std::string> literal_name(const python::Node* name) {
  return name == nullptr ? std::nullopt : string_literal_value(*name);
}

// The object a setter call changes: each name it may denote, or, when it
// denotes none the guard can see, whether it may be a guarded object at all.
// `name` is the argument that names the attribute, when the call gives one.
void judge_target(AnalysisState& state, std::string_view setter, const python::Node& target, const python::Node* name,
                  std::uint64_t line) {
  if (target.kind == python::NodeKind::Starred) return;
  const CandidateList names = object_names(state, target);
  for (const std::string& object : names) record_setter(state, setter, object, line);
  if (names.empty() && mentions_guarded_object(state, target)) {
    record_finding(state, GuardCategory::AnalysisBypass, std::string(setter) + "(...)", line);
  }
  if (const auto attribute = literal_name(name)) {
    record_search_path_stores(state, setter, module_search_paths(state, target, *attribute), line);
  }
}

// sys.__setattr__('path', [...]): the object is the resolved name itself.
void judge_named_target(AnalysisState& state, std::string_view setter, const std::string& object,
                        const python::Node* name, std::uint64_t line) {
  record_setter(state, setter, object, line);
  const auto attribute = literal_name(name);
  if (!attribute) return;
  std::string path = object + "." + *attribute;
  if (is_module_search_path(path)) record_search_path_stores(state, setter, {std::move(path)}, line);
}

// A setter method read in the callee's own spelling (type(os).__setattr__,
// getattr(os, '__delattr__')), whose object the resolution may not name.
void judge_method_read(AnalysisState& state, const python::Call& call, std::uint64_t line) {
  const auto read = read_attribute(state, effective_callee(state, *call.func));
  if (!read) return;
  const auto method = one_of(read->attr, SETTER_METHODS);
  if (!method) return;
  judge_target(state, *method, *read->object, argument(call, 0), line);
  if (!call.args().empty()) judge_target(state, *method, *call.args()[0], argument(call, 1), line);
}
}  // namespace

namespace {

void record_store(AnalysisState& state, const python::Attribute& attribute, std::string target) {
  if (!charge_text(state, target.size())) return;
  const bool deleted = attribute.ctx == python::ExprContext::Del;
  record_finding(state, GuardCategory::AnalysisBypass, deleted ? "del " + target : target + " = ...",
                 line_of(state, attribute));
}

// The modules the script star-imports, by their canonical names.
std::unordered_set<std::string> star_imported_modules(std::span<const python::FlatNode> nodes) {
  std::unordered_set<std::string> modules;
  for (const python::FlatNode& entry : nodes) {
    const auto* import = python::node_cast<python::ImportFrom>(entry.node);
    if (import == nullptr || import->level != 0 || import->module == nullptr) continue;
    for (const python::Alias* alias : import->names) {
      if (alias->name->id == "*") modules.insert(canonical_module_name(import->module->id));
    }
  }
  return modules;
}

// setattr(math, 'QVT_WORK_DIR', ...) and delattr on a star-imported module.
template <typename StarImported>
void judge_star_imported_setter(AnalysisState& state, const python::Call& call, StarImported star_imported) {
  const python::Node* first = argument(call, 0);
  if (first == nullptr) return;
  for (const std::string& callee : callee_names(state, *call.func, SETTER_FUNCTIONS)) {
    const auto setter = one_of(callee, SETTER_FUNCTIONS);
    if (!setter) continue;
    for (const std::string& object : object_names(state, *first)) {
      if (!star_imported(object) || !charge_text(state, object.size())) continue;
      record_finding(state, GuardCategory::AnalysisBypass, std::string(*setter) + "(" + object + ", ...)",
                     line_of(state, call));
    }
  }
}

}  // namespace

void check_star_imported_stores(AnalysisState& state, std::span<const python::FlatNode> nodes) {
  const std::unordered_set<std::string> modules = star_imported_modules(nodes);
  if (modules.empty()) return;
  const auto star_imported = [&modules](const std::string& object) {
    return modules.contains(canonical_module_name(object));
  };
  for (const python::FlatNode& entry : nodes) {
    if (state.overflow) return;
    if (const auto* call = python::node_cast<python::Call>(entry.node)) {
      judge_star_imported_setter(state, *call, star_imported);
      continue;
    }
    const auto* attribute = python::node_cast<python::Attribute>(entry.node);
    if (attribute == nullptr || attribute->ctx == python::ExprContext::Load) continue;
    for (const std::string& object : object_names(state, *attribute->value)) {
      if (star_imported(object)) record_store(state, *attribute, object + "." + std::string(attribute->attr->id));
    }
  }
}

void check_attribute_store(AnalysisState& state, const python::Attribute& attribute) {
  if (attribute.ctx == python::ExprContext::Load) return;
  const std::string_view attr = attribute.attr->id;
  for (const std::string& object : object_names(state, *attribute.value)) {
    std::string target = object + "." + std::string(attr);
    // A store on a refused value itself (sys.modules) is as refused as its read.
    // A module's __getattr__ answers for every name it lacks: set on any
    // module the guard can name, it makes that module hand out others'.
    const bool module_hook = attr == MODULE_ATTRIBUTE_HOOK;
    if (!module_hook && !holds_guarded_names(object) && !classify_dotted_name(strip_builtins_prefix(target))) continue;
    record_store(state, attribute, std::move(target));
  }
}

void check_attribute_setter(AnalysisState& state, const python::Call& call) {
  const std::uint64_t line = line_of(state, call);
  const python::Node* first = argument(call, 0);
  // The name setattr or delattr itself: binding it does not hide the builtin.
  if (const auto* name = python::node_cast<python::Name>(call.func)) {
    if (const auto setter = one_of(name->id, SETTER_FUNCTIONS); setter && first != nullptr) {
      judge_target(state, *setter, *first, argument(call, 1), line);
    }
  }
  for (const std::string& callee : callee_names(state, *call.func, SETTER_NAMES)) {
    if (const auto setter = one_of(callee, SETTER_FUNCTIONS); setter && first != nullptr) {
      judge_target(state, *setter, *first, argument(call, 1), line);
    } else if (const auto method = split_setter_method(callee)) {
      judge_named_target(state, method->first, std::string(method->second), first, line);
      if (first != nullptr) judge_target(state, method->first, *first, argument(call, 1), line);
    }
  }
  judge_method_read(state, call, line);
}

namespace {

// The setter an expression is, when it is one: setattr or delattr under any
// name, or a setter method read from any object.
std::optional<std::string_view> setter_value(AnalysisState& state, const python::Node& expr) {
  if (const auto* name = python::node_cast<python::Name>(&expr)) {
    if (name->ctx != python::ExprContext::Load) return std::nullopt;
    if (const auto setter = one_of(name->id, SETTER_FUNCTIONS)) return setter;
  } else if (const auto* attribute = python::node_cast<python::Attribute>(&expr)) {
    if (attribute->ctx != python::ExprContext::Load) return std::nullopt;
  } else if (expr.kind != python::NodeKind::Call) {
    return std::nullopt;
  }
  if (expr.kind != python::NodeKind::Name) {
    if (const auto read = read_attribute(state, expr)) {
      // X.__call__ is judged where X is.
      if (read->attr == "__call__") return std::nullopt;
      if (const auto method = one_of(read->attr, SETTER_METHODS)) return method;
    }
  }
  for (const std::string& name : callee_names(state, expr, SETTER_FUNCTIONS)) {
    if (const auto setter = one_of(name, SETTER_FUNCTIONS)) return setter;
  }
  return std::nullopt;
}

}  // namespace

void check_setter_values(AnalysisState& state, std::span<const python::FlatNode> nodes) {
  std::unordered_set<const python::Node*> callees;
  for (const python::FlatNode& entry : nodes) {
    if (state.overflow) return;
    if (const auto* call = python::node_cast<python::Call>(entry.node)) {
      callees.insert(&effective_callee(state, *call->func));
    }
  }
  for (const python::FlatNode& entry : nodes) {
    if (state.overflow) return;
    if (callees.contains(entry.node)) continue;
    if (const auto setter = setter_value(state, *entry.node)) {
      record_finding(state, GuardCategory::AnalysisBypass, std::string(*setter), line_of(state, *entry.node));
    }
  }
}
