#include "security/namespace_dictionaries.h"

#include <algorithm>
#include <string>
#include <vector>

#include "security/literal_getattr.h"
#include "security/name_classification.h"

namespace {

constexpr std::string_view NAMESPACE_FUNCTIONS[] = {"globals", "locals", "vars"};

// Methods of a namespace dictionary that neither change it nor hand out its
// values: membership, iteration and the keys stay harmless.
constexpr std::string_view KEY_ONLY_METHODS[] = {"keys", "__contains__", "__len__", "__iter__"};

constexpr std::string_view MODULE_DICTIONARY = "__dict__";

template <std::size_t N>
bool is_one_of(std::string_view text, const std::string_view (&set)[N]) {
  return std::find(std::begin(set), std::end(set), text) != std::end(set);
}

bool is_builtins_module_name(const python::Node& node) {
  const auto* name = python::node_cast<python::Name>(&node);
  return name != nullptr && (name->id == "builtins" || name->id == "__builtins__");
}

// globals(), locals(), vars() or builtins.globals() and the like, by spelling.
std::optional<std::string_view> namespace_call(const python::Node& expr) {
  const auto* call = python::node_cast<python::Call>(&expr);
  if (call == nullptr) return std::nullopt;
  std::string_view function;
  if (const auto* name = python::node_cast<python::Name>(call->func)) {
    function = name->id;
  } else if (const auto* attribute = python::node_cast<python::Attribute>(call->func)) {
    if (!is_builtins_module_name(*attribute->value)) return std::nullopt;
    function = attribute->attr->id;
  }
  if (!is_one_of(function, NAMESPACE_FUNCTIONS)) return std::nullopt;
  // vars(x) is the dictionary of x, judged as a module's namespace.
  if (function == "vars" && (!call->args().empty() || !call->keywords().empty())) return std::nullopt;
  return function;
}

// Every name assigned a namespace dictionary, with the function it comes
// from: names assigned such a call, then names assigned those names, once
// each, so the work stays linear in the script.
NamespaceDictionaryNames find_namespace_names(const AnalysisState& state) {
  NamespaceDictionaryNames names;
  std::unordered_map<std::string_view, std::vector<std::string_view>> copied_to;
  std::vector<std::string_view> pending;
  for (const auto& [name, values] : state.assignments) {
    for (const python::Node* value : values) {
      if (const auto function = namespace_call(*value)) {
        if (names.emplace(name, *function).second) pending.push_back(name);
      } else if (const auto* source = python::node_cast<python::Name>(value)) {
        copied_to[source->id].push_back(name);
      }
    }
  }
  while (!pending.empty()) {
    const std::string_view name = pending.back();
    pending.pop_back();
    const auto copies = copied_to.find(name);
    if (copies == copied_to.end()) continue;
    const std::string_view function = names.at(name);
    for (std::string_view copy : copies->second) {
      if (names.emplace(copy, function).second) pending.push_back(copy);
    }
  }
  return names;
}

std::string call_text(std::string_view function) { return std::string(function) + "()"; }

void record_bypass(AnalysisState& state, std::string message, std::uint64_t line) {
  record_finding(state, GuardCategory::AnalysisBypass, std::move(message), line);
}

// The literal key as a view that lives as long as the syntax tree, as the
// resolution cache keeps the names it is given: the text of a one-part
// literal, or the script's own binding of a name with the key's text. None
// for other keys; a literal joined from parts that names nothing the script
// binds is left unresolved (and its read is refused as a computed key).
std::optional<std::string_view> literal_key(const AnalysisState& state, const python::Node& slice) {
  if (const auto* constant = python::node_cast<python::Constant>(&slice)) {
    if (constant->is_string() && constant->parts.size() == 1) return constant->parts[0]->value;
  }
  const auto text = string_literal_value(slice);
  if (!text) return std::nullopt;
  if (const auto bound = state.binding_counts.find(*text); bound != state.binding_counts.end()) return bound->first;
  if (const auto imported = state.imports.find(*text); imported != state.imports.end()) return imported->first;
  if (const auto assigned = state.assignments.find(*text); assigned != state.assignments.end()) {
    return assigned->first;
  }
  return std::nullopt;
}

// A read with a literal key is the name itself, judged as a read of it.
void judge_literal_read(AnalysisState& state, std::string_view key, std::uint64_t line) {
  VisitingList visiting;
  for (const std::string& candidate : resolve_name_cached(state, key, 0, visiting)) {
    if (const auto category = classify_dotted_name(candidate)) record_finding(state, *category, candidate, line);
  }
}

void check_subscript(AnalysisState& state, const python::Subscript& subscript) {
  const auto function = namespace_dictionary(state, *subscript.value);
  if (!function) return;
  const std::uint64_t line = line_of(state, subscript);
  switch (subscript.ctx) {
    case python::ExprContext::Store: record_bypass(state, call_text(*function) + "[...] =", line); return;
    case python::ExprContext::Del: record_bypass(state, "del " + call_text(*function) + "[...]", line); return;
    case python::ExprContext::Load: break;
  }
  if (const auto key = literal_key(state, *subscript.slice)) {
    judge_literal_read(state, *key, line);
  } else {
    record_bypass(state, call_text(*function) + "[...]", line);
  }
}

// A method of the script's namespace that writes it or hands out its values.
void judge_namespace_method(AnalysisState& state, const python::Node& object, std::string_view method,
                            std::uint64_t line) {
  if (is_one_of(method, KEY_ONLY_METHODS)) return;
  if (const auto function = namespace_dictionary(state, object)) {
    record_bypass(state, call_text(*function) + "." + std::string(method), line);
  }
}

// os.__dict__, builtins.__dict__, __builtins__.__dict__; vars(os) as "vars(os)".
void judge_module_namespace(AnalysisState& state, const python::Node& module, std::uint64_t line, bool through_vars) {
  VisitingList visiting;
  for (const std::string& candidate : resolve_expr_names(state, module, 1, visiting)) {
    if (!is_guarded_namespace(candidate)) continue;
    record_bypass(state, through_vars ? "vars(" + candidate + ")" : candidate + "." + std::string(MODULE_DICTIONARY),
                  line);
  }
}

void judge_attribute_read(AnalysisState& state, const python::Node& object, std::string_view attribute,
                          std::uint64_t line) {
  if (attribute == MODULE_DICTIONARY) {
    judge_module_namespace(state, object, line, false);
  } else {
    judge_namespace_method(state, object, attribute, line);
  }
}

// getattr(os, '__dict__'), getattr(globals(), 'update'). The callee is
// resolved only for names that matter here.
void check_getattr_read(AnalysisState& state, const python::Call& call) {
  const auto name = literal_getattr_name(call);
  if (!name) return;
  const python::Node& object = *call.args()[0];
  if (*name != MODULE_DICTIONARY && !namespace_dictionary(state, object)) return;
  if (calls_getattr(state, call)) judge_attribute_read(state, object, *name, line_of(state, call));
}

// Whether the callee may be globals, locals or vars: spelled so, or a name the
// script imports or assigns, or what a call returns.
bool may_name_namespace_function(const AnalysisState& state, const python::Node& callee) {
  if (const auto* name = python::node_cast<python::Name>(&callee)) {
    return is_one_of(name->id, NAMESPACE_FUNCTIONS) || state.imports.contains(name->id) ||
           state.assignments.contains(name->id);
  }
  if (const auto* attribute = python::node_cast<python::Attribute>(&callee)) {
    return is_one_of(attribute->attr->id, NAMESPACE_FUNCTIONS);
  }
  return callee.kind == python::NodeKind::Call;
}

// vars(module), and globals, locals or vars reached under another name, whose
// dictionary the checks above cannot follow.
void check_namespace_function_call(AnalysisState& state, const python::Call& call) {
  if (!may_name_namespace_function(state, *call.func)) return;
  VisitingList visiting;
  CandidateList functions = resolve_expr_names(state, *call.func, 0, visiting);
  std::sort(functions.begin(), functions.end());
  functions.erase(std::unique(functions.begin(), functions.end()), functions.end());
  const std::uint64_t line = line_of(state, call);
  const bool without_arguments = call.args().empty() && call.keywords().empty();
  for (const std::string& function : functions) {
    if (!is_one_of(function, NAMESPACE_FUNCTIONS)) continue;
    if (function == "vars" && call.args().size() == 1 && call.args()[0]->kind != python::NodeKind::Starred) {
      judge_module_namespace(state, *call.args()[0], line, true);
    }
    const bool namespace_result = function != "vars" || without_arguments;
    if (namespace_result && !namespace_call(call)) record_bypass(state, function, line);
  }
}

}  // namespace

std::optional<std::string_view> namespace_dictionary(AnalysisState& state, const python::Node& expr) {
  if (const auto function = namespace_call(expr)) return function;
  const auto* name = python::node_cast<python::Name>(&expr);
  if (name == nullptr) return std::nullopt;
  if (!state.namespace_dictionary_names) state.namespace_dictionary_names = find_namespace_names(state);
  const auto found = state.namespace_dictionary_names->find(name->id);
  if (found == state.namespace_dictionary_names->end()) return std::nullopt;
  return found->second;
}

CandidateList resolve_namespace_read(AnalysisState& state, const python::Subscript& subscript, std::uint64_t depth,
                                     VisitingList& visiting) {
  const auto key = literal_key(state, *subscript.slice);
  if (!key || !namespace_dictionary(state, *subscript.value)) return {};
  return resolve_name_cached(state, *key, depth, visiting);
}

void check_namespace_dictionaries(AnalysisState& state, std::span<const python::FlatNode> nodes) {
  for (const python::FlatNode& entry : nodes) {
    if (state.overflow) return;
    const python::Node& node = *entry.node;
    if (const auto* subscript = python::node_cast<python::Subscript>(&node)) {
      check_subscript(state, *subscript);
    } else if (const auto* attribute = python::node_cast<python::Attribute>(&node)) {
      judge_attribute_read(state, *attribute->value, attribute->attr->id, line_of(state, *attribute));
    } else if (const auto* call = python::node_cast<python::Call>(&node)) {
      check_namespace_function_call(state, *call);
      check_getattr_read(state, *call);
    }
  }
}
