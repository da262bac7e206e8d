#include "security/checks/check_nodes.h"

#include "security/resolution/function_scopes.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>

#include "security/checks/annotation_evaluation.h"
#include "security/checks/application_texts.h"
#include "security/checks/blender_code_settings.h"
#include "security/checks/documentation_imports.h"
#include "security/checks/function_types.h"
#include "security/checks/gio_file_uris.h"
#include "security/checks/guarded_stores.h"
#include "security/checks/made_object_methods.h"
#include "security/checks/module_search_path.h"
#include "security/checks/namespace_dictionaries.h"
#include "security/checks/namespace_positions.h"
#include "security/checks/refused_attributes.h"
#include "security/checks/retargeted_objects.h"
#include "security/checks/timeit_statements.h"
#include "security/checks/ucb_commands.h"
#include "security/checks/unidentified_deletions.h"
#include "security/checks/write_checks.h"
#include "security/checks/write_methods.h"
#include "security/paths/path_objects.h"
#include "security/resolution/attribute_reads.h"
#include "security/resolution/function_scopes.h"
#include "security/resolution/name_resolution.h"
#include "security/tables/name_classification.h"

namespace {

// Names judged even when they resolve only to themselves.
constexpr std::array<std::string_view, 11> ALWAYS_CLASSIFIED_NAMES = {
    "str",        "eval",         "exec",       "open",       "compile",  "getattr",
    "__import__", "__builtins__", "breakpoint", "__loader__", "__spec__",
};

using SkipSet = std::unordered_set<const python::Node*>;

constexpr std::string_view COMPILE = "compile";
// The parameters of the builtin compile that a call must give.
constexpr std::array<std::string_view, 3> COMPILE_PARAMETERS = {"source", "filename", "mode"};

// Whether a call cannot be one of the builtin compile, which needs source,
// filename and mode: it gives fewer than three of them and unpacks nothing.
bool too_few_for_builtin_compile(const python::Call& call) {
  std::size_t given = 0;
  for (const python::Node* argument : call.args()) {
    if (argument->kind == python::NodeKind::Starred) return false;
    ++given;
  }
  for (const python::Keyword* keyword : call.keywords()) {
    if (keyword->arg == nullptr) return false;
    const std::string_view name = keyword->arg->id;
    given += std::find(COMPILE_PARAMETERS.begin(), COMPILE_PARAMETERS.end(), name) != COMPILE_PARAMETERS.end();
  }
  return given < COMPILE_PARAMETERS.size();
}

// When the script binds compile only by importing another module's compile
// (from re import compile), the builtin is still what the name is wherever
// that import did not run. The callees of calls that cannot be the builtin
// are the imported function alone; every other read may be the builtin.
std::unordered_set<const python::Node*> foreign_compile_callees(const AnalysisState& state,
                                                                std::span<const python::FlatNode> nodes) {
  std::unordered_set<const python::Node*> callees;
  for (const python::FlatNode& entry : nodes) {
    const auto* call = python::node_cast<python::Call>(entry.node);
    if (call == nullptr) continue;
    const auto* name = python::node_cast<python::Name>(call->func);
    if (name != nullptr && name->id == COMPILE && too_few_for_builtin_compile(*call) &&
        bound_only_by_foreign_import(state, binding_key(state, *name))) {
      callees.insert(name);
    }
  }
  return callees;
}

// Of a chain a.b.c.d rooted in a name only the outermost attribute is
// checked: the inner attributes and the root name are skipped. The list holds
// each node before its descendants, so walking it backwards learns whether an
// inner attribute is rooted in a name before its outer attribute asks.
SkipSet build_skip_set(std::span<const python::FlatNode> nodes) {
  SkipSet skip;
  std::unordered_set<const python::Node*> rooted_in_name;
  for (auto entry = nodes.rbegin(); entry != nodes.rend(); ++entry) {
    const auto* attribute = python::node_cast<python::Attribute>(entry->node);
    if (attribute == nullptr) continue;
    const python::Node* value = attribute->value;
    if (value->kind == python::NodeKind::Name || rooted_in_name.contains(value)) {
      rooted_in_name.insert(attribute);
      skip.insert(value);
    }
  }
  return skip;
}

void record_if_refused(AnalysisState& state, const std::string& name, std::uint64_t line) {
  if (const auto category = classify_dotted_name(name)) record_finding(state, *category, name, line);
}

// A refused name stays refused under any attribute read from it: when the
// whole text has no category, its dotted prefixes are classified, shortest
// first, and the first one with a category is the finding (eval.__call__
// gives eval, os.system.__call__ gives os.system). A harmless module read from
// its refused package (urllib.parse) leaves the package's name unjudged.
void record_if_refused_prefix(AnalysisState& state, const std::string& name, std::uint64_t line) {
  if (const auto category = classify_dotted_name(name)) {
    record_finding(state, *category, name, line);
    return;
  }
  if (is_harmless_family_member(name)) return;
  for (std::size_t dot = name.find('.'); dot != std::string::npos; dot = name.find('.', dot + 1)) {
    const std::string_view prefix(name.data(), dot);
    if (const auto category = classify_dotted_name(prefix)) {
      record_finding(state, *category, std::string(prefix), line);
      return;
    }
  }
}

void check_import(AnalysisState& state, const python::Import& import) {
  const std::uint64_t line = line_of(state, import);
  for (const python::Alias* alias : import.names) {
    const std::string_view module = alias->name->id;
    if (is_judged_by_its_reads(module)) continue;
    if (const auto category = classify_dotted_name(module)) {
      record_finding(state, *category, "import " + std::string(module), line);
    }
  }
}

// A script that an application runs has no parent package, so whatever a
// relative import yields (chosen by __package__ or __name__, which the script
// may set) is not what its text says.
void check_relative_import(AnalysisState& state, const python::ImportFrom& import) {
  std::string message = "from ";
  message.append(import.level, '.');
  if (import.module != nullptr) message.append(import.module->id);
  message.append(" import ...");
  record_finding(state, GuardCategory::AnalysisBypass, std::move(message), line_of(state, import));
}

// from urllib import parse imports a harmless member of a refused package,
// as import urllib.parse does, and nothing of the package's power; so does
// from importlib import metadata, whose reads are judged.
bool imports_only_harmless_members(const python::ImportFrom& import) {
  for (const python::Alias* alias : import.names) {
    const std::string name = std::string(import.module->id) + "." + std::string(alias->name->id);
    if (alias->name->id == "*" || !(is_harmless_family_member(name) || is_judged_by_its_reads(name))) return false;
  }
  return true;
}

void check_import_from(AnalysisState& state, const python::ImportFrom& import) {
  if (import.level != 0) {
    check_relative_import(state, import);
    return;
  }
  if (import.module == nullptr) return;
  const std::uint64_t line = line_of(state, import);
  const std::string_view module = import.module->id;
  const auto category = classify_dotted_name(module);
  if (category && !imports_only_harmless_members(import)) {
    record_finding(state, *category, "from " + std::string(module) + " import ...", line);
  }
  for (const python::Alias* alias : import.names) {
    if (alias->name->id == "*") continue;
    std::string name(module);
    name.push_back('.');
    name.append(alias->name->id);
    if (!charge_text(state, name.size())) return;
    if (is_judged_by_its_reads(name)) continue;
    record_if_refused(state, strip_builtins_prefix(std::move(name)), line);
  }
}

bool is_deletion_method(std::string_view attr) { return attr == "unlink" || attr == "rmdir"; }

// getattr(p, 'unlink') reads the method like p.unlink does.
void check_path_deletion_read(AnalysisState& state, const python::Call& call, std::uint64_t line) {
  for (const AttributeRead& read : read_attributes(state, call)) {
    if (is_deletion_method(read.attr) && holds_path_methods(state, *read.object)) {
      record_finding(state, GuardCategory::FileDeletion, "Path." + read.attr, line);
    }
  }
}

void check_call(AnalysisState& state, const python::Call& call) {
  const std::uint64_t line = line_of(state, call);
  VisitingList visiting;
  for (const std::string& candidate : resolve_getattr(state, call, 0, visiting)) {
    record_if_refused(state, candidate, line);
  }
  check_path_deletion_read(state, call, line);
  const python::Node& callee = effective_callee(state, *call.func);
  for (const std::string& name : all_callee_names(state, callee)) check_write_call(state, call, name, line);
  check_write_method(state, call, callee, line);
  check_unidentified_deletion(state, call, callee, line);
}

void check_attribute(AnalysisState& state, const python::Attribute& attribute, bool rooted_in_name) {
  if (attribute.ctx != python::ExprContext::Load) return;
  const std::uint64_t line = line_of(state, attribute);
  if (take_unit(state)) {
    VisitingList visiting;
    CandidateList candidates = resolve_expr_names(state, *attribute.value, 1, visiting);
    if (charge_appended(state, candidates.size(), attribute.attr->id.size())) {
      for (const std::string& candidate : append_attribute(std::move(candidates), attribute.attr->id)) {
        record_if_refused_prefix(state, candidate, line);
      }
    }
  }
  // The inner links of a chain rooted in a name have no check of their own,
  // so p.unlink.__call__ is judged here as p.unlink.
  for (const python::Attribute* link = &attribute; link != nullptr;
       link = rooted_in_name ? python::node_cast<python::Attribute>(link->value) : nullptr) {
    const std::string_view attr = link->attr->id;
    if (is_deletion_method(attr) && holds_path_methods(state, *link->value)) {
      record_finding(state, GuardCategory::FileDeletion, "Path." + std::string(attr), line);
    }
  }
}

bool always_classified(const AnalysisState& state, const python::Name& name) {
  return state.imports.contains(binding_key(state, name)) ||
         std::find(ALWAYS_CLASSIFIED_NAMES.begin(), ALWAYS_CLASSIFIED_NAMES.end(), name.id) !=
             ALWAYS_CLASSIFIED_NAMES.end();
}

// `foreign_compile` holds the names that are only the imported compile.
void check_name(AnalysisState& state, const python::Name& name, bool foreign_compile) {
  if (name.ctx != python::ExprContext::Load) return;
  VisitingList visiting;
  const CandidateList candidates = resolve_name_cached(state, binding_key(state, name), 0, visiting);
  const std::uint64_t line = line_of(state, name);
  for (const std::string& candidate : candidates) {
    if (foreign_compile && candidate == COMPILE) continue;
    if (candidate != name.id || always_classified(state, name)) record_if_refused(state, candidate, line);
  }
}

}  // namespace

void check_nodes(AnalysisState& state, std::span<const python::FlatNode> nodes) {
  const SkipSet skip = build_skip_set(nodes);
  const auto foreign_compile = foreign_compile_callees(state, nodes);
  for (const python::FlatNode& entry : nodes) {
    if (state.overflow) return;
    const python::Node* node = entry.node;
    switch (entry.kind) {
      case python::NodeKind::Import: check_import(state, static_cast<const python::Import&>(*node)); break;
      case python::NodeKind::ImportFrom: check_import_from(state, static_cast<const python::ImportFrom&>(*node)); break;
      case python::NodeKind::Call:
        check_call(state, static_cast<const python::Call&>(*node));
        check_attribute_setter(state, static_cast<const python::Call&>(*node));
        break;
      case python::NodeKind::Attribute:
        if (!skip.contains(node)) {
          const auto& attribute = static_cast<const python::Attribute&>(*node);
          check_attribute_store(state, attribute);
          // The skip set holds the value of exactly the attributes rooted in a name.
          check_attribute(state, attribute, skip.contains(attribute.value));
        }
        break;
      case python::NodeKind::Name:
        if (!skip.contains(node)) {
          check_name(state, static_cast<const python::Name&>(*node),
                     !foreign_compile.empty() && foreign_compile.contains(node));
        }
        break;
      default: break;
    }
  }
  check_refused_attributes(state, nodes);
  check_function_types(state, nodes);
  check_namespace_dictionaries(state, nodes);
  check_namespace_positions(state, nodes);
  check_setter_values(state, nodes);
  check_star_imported_stores(state, nodes);
  check_timeit_statements(state, nodes);
  check_documentation_imports(state, nodes);
  check_made_object_methods(state, nodes);
  check_gio_file_uris(state, nodes);
  check_application_texts(state, nodes);
  check_ucb_commands(state, nodes);
  check_blender_code_settings(state, nodes);
  check_module_search_path(state, nodes);
  check_annotation_evaluation(state, nodes);
  check_retargeted_objects(state, nodes);
}
