#include "security/checks/namespace_dictionaries.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "security/resolution/attribute_reads.h"
#include "security/resolution/candidate_kinds.h"
#include "security/tables/name_classification.h"

namespace {

// Methods of a namespace dictionary that neither change it nor hand out its
// values: membership, iteration and the keys stay harmless.
constexpr std::string_view KEY_ONLY_METHODS[] = {"keys", "__contains__", "__len__", "__iter__"};

constexpr std::string_view MODULE_DICTIONARY = "__dict__";

constexpr std::string_view NAMESPACE_FUNCTION_NAMES[] = {"globals", "locals", "vars"};

// inspect's functions that hand out every attribute of an object by name.
constexpr std::string_view MEMBER_FUNCTION_NAMES[] = {"getmembers", "getmembers_static"};
constexpr std::string_view MEMBER_FUNCTIONS[] = {"inspect.getmembers", "inspect.getmembers_static"};

template <std::size_t N>
bool is_one_of(std::string_view text, const std::string_view (&set)[N]) {
  return std::find(std::begin(set), std::end(set), text) != std::end(set);
}

std::string call_text(std::string_view function) { return std::string(function) + "()"; }

void record_bypass(AnalysisState& state, std::string message, std::uint64_t line) {
  record_finding(state, GuardCategory::AnalysisBypass, std::move(message), line);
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
    judge_namespace_read(state, subscript, *key, line);
  } else {
    record_bypass(state, call_text(*function) + "[...]", line);
  }
}

// globals().get('name') reads the name; its attribute `get` is then no
// method that hands out an unknown value, and is not judged as one.
void check_namespace_get(AnalysisState& state, const python::Call& call,
                         std::unordered_set<const python::Node*>& reads) {
  if (const auto read = namespace_get(state, call)) {
    judge_namespace_read(state, call, read->key, line_of(state, call));
    reads.insert(call.func);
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

// os.__dict__, builtins.__dict__, __builtins__.__dict__; vars(os) and
// inspect.getmembers(os) named after the function that reads it.
void judge_module_namespace(AnalysisState& state, const python::Node& module, std::uint64_t line,
                            std::string_view function) {
  VisitingList visiting;
  for (const std::string& candidate : resolve_expr_names(state, module, 1, visiting)) {
    if (!is_guarded_namespace(candidate)) continue;
    record_bypass(state,
                  function.empty() ? candidate + "." + std::string(MODULE_DICTIONARY)
                                   : std::string(function) + "(" + candidate + ")",
                  line);
  }
}

// x.__getattribute__ and x.__getattr__ on a module whose names the guard
// judges hand out any of them by a name that may be computed; a literal name
// is judged as the read it is as well.
void judge_reader_method(AnalysisState& state, const python::Node& object, std::string_view method,
                         std::uint64_t line) {
  VisitingList visiting;
  for (const std::string& candidate : resolve_expr_names(state, object, 1, visiting)) {
    if (is_guarded_namespace(candidate)) record_bypass(state, candidate + "." + std::string(method), line);
  }
}

void judge_attribute_read(AnalysisState& state, const python::Node& object, std::string_view attribute,
                          std::uint64_t line) {
  if (attribute == MODULE_DICTIONARY) {
    judge_module_namespace(state, object, line, {});
  } else if (is_reader_method(attribute)) {
    judge_reader_method(state, object, attribute, line);
  } else {
    judge_namespace_method(state, object, attribute, line);
  }
}

// getattr(os, '__dict__'), getattr(globals(), 'update'). A read of an
// attribute spelled x.a is judged where the attribute node is.
void check_getattr_read(AnalysisState& state, const python::Call& call) {
  if (const auto read = read_attribute(state, call)) {
    judge_attribute_read(state, *read->object, read->attr, line_of(state, call));
  }
}

// vars(module), and globals, locals or vars reached under another name, whose
// dictionary the checks above cannot follow.
void check_namespace_function_call(AnalysisState& state, const python::Call& call) {
  const CandidateList functions = callee_names(state, *call.func, NAMESPACE_FUNCTION_NAMES);
  const std::uint64_t line = line_of(state, call);
  const bool without_arguments = call.args().empty() && call.keywords().empty();
  for (const std::string& function : functions) {
    if (!is_namespace_function(function)) continue;
    if (function == "vars" && call.args().size() == 1 && call.args()[0]->kind != python::NodeKind::Starred) {
      judge_module_namespace(state, *call.args()[0], line, function);
    }
    const bool namespace_result = function != "vars" || without_arguments;
    if (namespace_result && !namespace_call(call)) record_bypass(state, function, line);
  }
}

// inspect.getmembers(os), inspect.getmembers_static(os), as vars(os).
void check_member_function_call(AnalysisState& state, const python::Call& call) {
  if (call.args().empty() || call.args()[0]->kind == python::NodeKind::Starred) return;
  for (const std::string& function : callee_names(state, *call.func, MEMBER_FUNCTION_NAMES)) {
    if (is_one_of(function, MEMBER_FUNCTIONS)) {
      judge_module_namespace(state, *call.args()[0], line_of(state, call), function);
    }
  }
}

// Whether a dictionary with these candidates holds an object's attributes:
// a namespace (vars(X), X.__dict__), or a module's `__builtins__`.
bool holds_attributes(const CandidateList& dictionaries) {
  return std::any_of(dictionaries.begin(), dictionaries.end(), [](const std::string& dictionary) {
    return namespace_owner(dictionary).has_value() || dictionary == "__builtins__" ||
           dictionary.ends_with(".__builtins__");
  });
}

// A key read from a namespace dictionary is the attribute it reads:
// type.__dict__.get('__subclasses__') as type.__subclasses__, and a refused
// attribute refused whatever the object (F['__globals__'] of an object the
// guard cannot name).
void check_key_read(AnalysisState& state, const python::Node& node) {
  const auto read = dictionary_read(state, node);
  if (!read) return;
  VisitingList visiting;
  if (!holds_attributes(resolve_expr_names(state, *read->dictionary, 1, visiting))) return;
  const std::uint64_t line = line_of(state, node);
  bool judged = false;
  for (const std::string& value : resolve_expr_names(state, node, 1, visiting)) {
    if (const auto category = classify_dotted_name(value)) {
      record_finding(state, *category, value, line);
      judged = true;
    }
  }
  if (judged) return;
  if (const auto category = classify_attribute_name(read->key)) record_finding(state, *category, read->key, line);
}

}  // namespace

// A read with a literal key is the name itself, judged as a read of it.
void judge_namespace_read(AnalysisState& state, const python::Node& at, std::string_view key, std::uint64_t line) {
  VisitingList visiting;
  for (const std::string& candidate : resolve_namespace_name(state, at, key, 0, visiting)) {
    if (const auto category = classify_dotted_name(candidate)) record_finding(state, *category, candidate, line);
  }
}

void check_namespace_dictionaries(AnalysisState& state, std::span<const python::FlatNode> nodes) {
  // Each call comes before its callee in the list.
  std::unordered_set<const python::Node*> literal_gets;
  for (const python::FlatNode& entry : nodes) {
    if (state.overflow) return;
    const python::Node& node = *entry.node;
    if (const auto* subscript = python::node_cast<python::Subscript>(&node)) {
      check_subscript(state, *subscript);
      check_key_read(state, *subscript);
    } else if (const auto* attribute = python::node_cast<python::Attribute>(&node)) {
      if (literal_gets.contains(attribute)) continue;
      judge_attribute_read(state, *attribute->value, attribute->attr->id, line_of(state, *attribute));
    } else if (const auto* call = python::node_cast<python::Call>(&node)) {
      check_namespace_get(state, *call, literal_gets);
      check_namespace_function_call(state, *call);
      check_member_function_call(state, *call);
      check_getattr_read(state, *call);
      check_key_read(state, *call);
    }
  }
}
