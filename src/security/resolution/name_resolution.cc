#include "security/resolution/name_resolution.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <utility>

#include "security/resolution/callee_form.h"
#include "security/resolution/candidate_kinds.h"
#include "security/resolution/function_scopes.h"
#include "security/resolution/namespace_names.h"
#include "security/resolution/value_alternatives.h"
#include "security/tables/name_classification.h"

namespace {

// Builtins (and the module's own loader and spec) that binding their names
// does not hide: the script may bind such a name only on a path that never
// runs (if False: eval = None), so the name also stands for the builtin itself.
constexpr std::array<std::string_view, 10> UNHIDDEN_BUILTINS = {
    "eval", "exec", "compile", "__import__", "__builtins__", "getattr", "open", "breakpoint", "__loader__", "__spec__",
};

bool is_unhidden_builtin(std::string_view name) {
  return std::find(UNHIDDEN_BUILTINS.begin(), UNHIDDEN_BUILTINS.end(), name) != UNHIDDEN_BUILTINS.end();
}

// A step nested deeper than the limit would risk the stack; what it would have
// found is unknown, so the analysis fails closed (overflow) rather than
// passing it.
bool beyond_depth(AnalysisState& state, std::uint64_t depth) {
  if (depth <= MAX_RESOLUTION_DEPTH) return false;
  state.overflow = true;
  return true;
}

// The names a callee resolves to, each once, without trailing `.__call__`.
CandidateList denoted_names(AnalysisState& state, const python::Node& callee, std::uint64_t depth,
                            VisitingList& visiting) {
  CandidateList names = resolve_expr_names(state, callee, depth + 1, visiting);
  for (std::string& name : names) name.resize(without_call_suffix(name).size());
  remove_repeated_candidates(names);
  return names;
}

constexpr std::string_view GETATTR = "getattr";

// The readers of an attribute by a name given as an argument: functions
// (getattr(x, name)), methods read from any object (x.__getattribute__(name),
// or C.__getattribute__(x, name) when read from a class), and the readers
// the operator module makes (attrgetter(name)(x), methodcaller(name, ...)(x)),
// which are candidates of their own kind (see candidate_kinds.h).
constexpr std::string_view GETATTR_STATIC = "inspect.getattr_static";
constexpr std::string_view READER_METHODS[] = {"__getattribute__", "__getattr__"};
constexpr std::string_view READER_MEMBERS[] = {GETATTR, "getattr_static", "__getattribute__", "__getattr__"};
constexpr std::string_view READER_FACTORY_MEMBERS[] = {"attrgetter", "methodcaller"};
constexpr std::string_view OPERATOR_MODULES[] = {"operator.", "_operator."};
constexpr std::string_view VARS_MEMBERS[] = {"vars"};
constexpr std::string_view GETITEM_MEMBERS[] = {"getitem"};
constexpr std::string_view MODULE_DICTIONARY = "__dict__";
constexpr std::string_view BUILTINS_DICTIONARY = "__builtins__";
// The methods of a dictionary that hand out the value of a key.
constexpr std::string_view KEY_READING_METHODS[] = {"get", "setdefault", "pop"};
// string.Formatter's methods that read attributes by the text of their first
// argument.
constexpr std::string_view FIELD_READING_METHODS[] = {"get_field", "vformat"};
constexpr std::string_view CALL_ATTRIBUTE = "__call__";
// The last components of every callee whose call the resolution follows.
constexpr std::string_view CALL_MEMBERS[] = {
    GETATTR, "getattr_static", "__getattribute__", "__getattr__", "attrgetter", "methodcaller", "vars", "getitem"};

// A call that reads an attribute by name: the object it reads from (a node,
// or the name a bound reader was read from: g = os.__getattribute__), and the
// argument that names the attribute or the names the reader carries.
struct ReaderCall {
  const python::Node* object = nullptr;
  std::string object_name;
  const python::Node* name = nullptr;
  std::vector<std::string> names;
  std::string reader;  // named so in findings
};

template <std::size_t N>
std::optional<std::string_view> one_of(std::string_view text, const std::string_view (&set)[N]) {
  const auto found = std::find(std::begin(set), std::end(set), text);
  if (found == std::end(set)) return std::nullopt;
  return *found;
}

bool is_starred(const python::Node& node) { return node.kind == python::NodeKind::Starred; }

// The member of the operator module the name denotes, when it is one of `members`.
template <std::size_t N>
std::optional<std::string_view> operator_member(std::string_view name, const std::string_view (&members)[N]) {
  for (std::string_view module : OPERATOR_MODULES) {
    if (name.starts_with(module)) return one_of(name.substr(module.size()), members);
  }
  return std::nullopt;
}

// The reader method (__getattribute__, __getattr__) a resolved name ends in,
// with the name it is read from.
std::optional<std::pair<std::string_view, std::string_view>> split_reader_method(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  const auto method = one_of(name.substr(dot == std::string_view::npos ? 0 : dot + 1), READER_METHODS);
  if (!method || dot == std::string_view::npos) return std::nullopt;
  return std::pair{*method, name.substr(0, dot)};
}

// x.__getattribute__('a') as spelled: the object is the node it is read from.
std::optional<ReaderCall> reader_method_call(const python::Call& call) {
  const auto* method = python::node_cast<python::Attribute>(&without_call_reads(*call.func));
  if (method == nullptr) return std::nullopt;
  const auto reader = one_of(method->attr->id, READER_METHODS);
  const auto& args = call.args();
  if (!reader || args.empty() || is_starred(*args[0])) return std::nullopt;
  if (args.size() == 1) return ReaderCall{method->value, {}, args[0], {}, std::string(*reader)};
  return ReaderCall{args[0], {}, args[1], {}, std::string(*reader)};
}

// The reader a callee candidate is, called with these arguments.
std::optional<ReaderCall> reader_of_candidate(const std::string& callee, const python::Call& call) {
  const auto& args = call.args();
  if (args.empty() || is_starred(*args[0])) return std::nullopt;
  if (const auto reader = as_reader(callee)) {
    ReaderCall found{args[0], {}, nullptr, {}, reader->calls ? "methodcaller" : "attrgetter"};
    for (std::string_view name : reader->names) found.names.emplace_back(name);
    return found;
  }
  if (args.size() < 2 && !split_reader_method(callee)) return std::nullopt;
  if (callee == GETATTR || callee == GETATTR_STATIC) return ReaderCall{args[0], {}, args[1], {}, callee};
  const auto method = split_reader_method(callee);
  if (!method) return std::nullopt;
  // Read from a class, the method takes the object first; bound, only the name.
  const std::string reader(method->first);
  if (args.size() >= 2 && !is_starred(*args[1])) return ReaderCall{args[0], {}, args[1], {}, reader};
  return ReaderCall{nullptr, std::string(method->second), args[0], {}, reader};
}

// getattr by its name (which binding does not hide) and a reader method as
// spelled (x.__getattribute__('a')), which need no resolution of the callee.
std::optional<ReaderCall> spelled_reader_call(const python::Call& call) {
  const auto& args = call.args();
  if (const auto* name = python::node_cast<python::Name>(call.func); name != nullptr && name->id == GETATTR) {
    if (args.size() >= 2 && !is_starred(*args[0])) return ReaderCall{args[0], {}, args[1], {}, std::string(GETATTR)};
  }
  return reader_method_call(call);
}

// The reader a call is, with the object it reads from and what names the
// attribute: as spelled, or a callee that may denote a reader through names,
// aliases and `__call__`.
std::optional<ReaderCall> find_reader_call(AnalysisState& state, const python::Call& call, std::uint64_t depth,
                                           VisitingList& visiting) {
  if (auto reader = spelled_reader_call(call)) return reader;
  // A reader the operator module made is a call's value, which the test of
  // form lets through (a call, or a name the script binds).
  if (call.args().empty() || !may_denote(state, *call.func, READER_MEMBERS)) return std::nullopt;
  for (const std::string& callee : denoted_names(state, *call.func, depth, visiting)) {
    if (auto reader = reader_of_candidate(callee, call)) return reader;
  }
  return std::nullopt;
}

// The first `count` positional arguments of a maker (all when none), each
// a positional argument or an element of a list or tuple display unpacked
// into them: their literal texts, or none when one is not a literal text.
std::optional<std::vector<std::string>> literal_arguments(const python::Call& call, std::optional<std::size_t> count) {
  std::vector<const python::Node*> elements;
  for (const python::Node* argument : call.args()) {
    const auto* starred = python::node_cast<python::Starred>(argument);
    if (starred == nullptr) {
      elements.push_back(argument);
    } else if (const auto* list = python::node_cast<python::List>(starred->value)) {
      elements.insert(elements.end(), list->elts.begin(), list->elts.end());
    } else if (const auto* tuple = python::node_cast<python::Tuple>(starred->value)) {
      elements.insert(elements.end(), tuple->elts.begin(), tuple->elts.end());
    } else {
      break;  // what follows has no known position
    }
    if (count && elements.size() >= *count) break;
  }
  if (elements.empty() || (count && elements.size() < *count)) return std::nullopt;
  if (count) elements.resize(*count);
  std::vector<std::string> texts;
  for (const python::Node* element : elements) {
    auto text = string_literal_value(*element);
    if (!text) return std::nullopt;
    texts.push_back(std::move(*text));
  }
  return texts;
}

// operator.attrgetter('a', 'b') reads each name; operator.methodcaller('a',
// ...) reads and calls its first.
// A name the guard cannot see makes a reader of unknown names.
CandidateList reader_made_by(AnalysisState& state, const python::Call& call, std::string_view factory) {
  if (call.args().empty()) return {};
  const bool calls = factory == "methodcaller";
  const auto names = literal_arguments(call, calls ? std::optional<std::size_t>(1) : std::nullopt);
  auto reader = reader_candidate(names.value_or(std::vector<std::string>{}), calls);
  if (!reader || !charge_text(state, reader->size())) return {};
  return {std::move(*reader)};
}

// The namespace dictionaries of the objects: one per name, or one of an
// object the guard cannot name when none is.
CandidateList namespaces_of(AnalysisState& state, const CandidateList& objects) {
  CandidateList namespaces;
  for (const std::string& object : objects) {
    if (is_name_candidate(object)) namespaces.push_back(namespace_candidate(object));
  }
  if (namespaces.empty()) namespaces.push_back(namespace_candidate({}));
  if (!charge_texts(state, namespaces)) return {};
  return namespaces;
}

// The value a dictionary hands out for a literal key, as names: the
// attribute of a namespace's owner, or the builtin of a module's
// `__builtins__`.
CandidateList values_for_key(AnalysisState& state, const CandidateList& dictionaries, std::string_view key) {
  CandidateList values;
  for (const std::string& dictionary : dictionaries) {
    if (const auto owner = namespace_owner(dictionary)) {
      if (!owner->empty()) values.push_back(std::string(*owner) + "." + std::string(key));
    } else if (is_name_candidate(dictionary) &&
               (dictionary == BUILTINS_DICTIONARY || dictionary.ends_with("." + std::string(BUILTINS_DICTIONARY)))) {
      values.emplace_back(key);
    }
  }
  if (!charge_texts(state, values)) return {};
  for (std::string& value : values) value = strip_builtins_prefix(std::move(value));
  remove_repeated_candidates(values);
  return values;
}

// The candidates of an attribute read from objects with these candidates:
// each name followed by the attribute; a namespace besides for `__dict__`
// and a Formatter's field reader for its methods; a candidate of another kind
// is itself called through `__call__` and has no other attribute the guard
// follows.
CandidateList attribute_candidates(AnalysisState& state, CandidateList objects, std::string_view attribute) {
  CandidateList extra;
  if (attribute == MODULE_DICTIONARY) extra = namespaces_of(state, objects);
  if (one_of(attribute, FIELD_READING_METHODS)) {
    extra.push_back(field_reader_candidate(attribute));
    if (!charge_text(state, extra.back().size())) return {};
  }
  const bool called = attribute == CALL_ATTRIBUTE;
  std::erase_if(objects, [called](const std::string& object) { return !called && !is_name_candidate(object); });
  if (!charge_appended(state, objects.size(), attribute.size())) return {};
  for (std::string& object : objects) {
    if (!is_name_candidate(object)) continue;
    object = strip_builtins_prefix(object + "." + std::string(attribute));
  }
  append_candidates(objects, std::move(extra));
  remove_repeated_candidates(objects);
  return objects;
}

// d.get('k'), d.setdefault('k', v) and d.pop('k') as spelled.
std::optional<DictionaryRead> key_method_read(const python::Call& call) {
  const auto* method = python::node_cast<python::Attribute>(call.func);
  if (method == nullptr || !one_of(method->attr->id, KEY_READING_METHODS)) return std::nullopt;
  if (call.args().empty() || is_starred(*call.args()[0])) return std::nullopt;
  auto key = string_literal_value(*call.args()[0]);
  if (!key) return std::nullopt;
  return DictionaryRead{method->value, std::move(*key)};
}

// The candidates of what a reader call reads: each of its names read from
// each candidate of its object. A name the guard cannot see, read from an
// object whose names it judges, may be any of them: refused, whichever
// reader reads it.
CandidateList read_by(AnalysisState& state, const python::Call& call, const ReaderCall& reader, std::uint64_t depth,
                      VisitingList& visiting) {
  CandidateList objects;
  if (reader.object != nullptr) {
    objects = resolve_expr_names(state, *reader.object, depth + 1, visiting);
  } else {
    if (!charge_text(state, reader.object_name.size())) return {};
    objects.push_back(reader.object_name);
  }
  std::vector<std::string> names = reader.names;
  if (reader.name != nullptr) {
    if (auto texts = reader_name_texts(state, *reader.name)) names = std::move(*texts);
  }
  if (names.empty()) {
    if (std::any_of(objects.begin(), objects.end(),
                    [](const std::string& object) { return is_guarded_namespace(object); })) {
      record_finding(state, GuardCategory::AnalysisBypass, reader.reader + "(...)", line_of(state, call));
    }
    return {};
  }
  CandidateList result;
  for (const std::string& name : names) append_candidates(result, attribute_candidates(state, objects, name));
  remove_repeated_candidates(result);
  return result;
}

// What a call of a callee with this candidate gives: what a reader reads, the
// reader the operator module makes, the namespace of vars(X), or the value of
// operator.getitem(d, 'k').
CandidateList called_candidate(AnalysisState& state, const python::Call& call, const std::string& callee,
                               std::uint64_t depth, VisitingList& visiting) {
  if (const auto reader = reader_of_candidate(callee, call)) return read_by(state, call, *reader, depth, visiting);
  if (const auto factory = operator_member(callee, READER_FACTORY_MEMBERS))
    return reader_made_by(state, call, *factory);
  const auto& args = call.args();
  if (args.empty() || is_starred(*args[0])) return {};
  if (callee == VARS_MEMBERS[0] && args.size() == 1) {
    return namespaces_of(state, resolve_expr_names(state, *args[0], depth + 1, visiting));
  }
  if (operator_member(callee, GETITEM_MEMBERS) && args.size() >= 2) {
    if (const auto key = string_literal_value(*args[1])) {
      return values_for_key(state, resolve_expr_names(state, *args[0], depth + 1, visiting), *key);
    }
  }
  return {};
}

std::string join_dotted(std::string_view left, std::string_view right) {
  std::string text;
  text.reserve(left.size() + 1 + right.size());
  text.append(left);
  text.push_back('.');
  text.append(right);
  return text;
}

const std::vector<std::string>* find_imports(const AnalysisState& state, const BindingKey& name) {
  const auto found = state.imports.find(name);
  return found == state.imports.end() ? nullptr : &found->second;
}

// Whether a star import of the module may bind the name.
bool module_may_export(std::string_view module, std::string_view name) {
  const auto listed = listed_star_exports(module);
  return !listed || std::find(listed->begin(), listed->end(), name) != listed->end();
}

// Marks the outermost name on the visiting list that a cycle of assignments
// led back to: results computed below it depend on the list.
void note_cycle(AnalysisState& state, std::size_t position) {
  state.cycle_floor = std::min(state.cycle_floor, position);
}

// The candidates of a call or subscript, computed once: only a result that
// no cycle through a name further up cut short is the node's own.
template <typename Compute>
CandidateList resolve_node_cached(AnalysisState& state, const python::Node& node, const VisitingList& visiting,
                                  Compute compute) {
  if (const auto found = state.node_cache.find(&node); found != state.node_cache.end()) {
    if (!charge_texts(state, found->second)) return {};
    return found->second;
  }
  const std::size_t position = visiting.size();
  const std::size_t outer_floor = std::exchange(state.cycle_floor, NO_CYCLE);
  CandidateList result = compute();
  const bool complete = state.cycle_floor >= position;
  state.cycle_floor = std::min(outer_floor, state.cycle_floor);
  if (complete && !state.overflow) state.node_cache.insert_or_assign(&node, result);
  return result;
}

CandidateList resolve_call(AnalysisState& state, const python::Call& call, std::uint64_t depth, VisitingList& visiting);

// The candidates of every binding of the name: its imports, the values
// assigned to it, what a star import may bind to it, and the name itself as a
// builtin when the script does not bind it (or binding does not hide it).
CandidateList collect_candidates(AnalysisState& state, const BindingKey& key, std::uint64_t depth,
                                 VisitingList& visiting) {
  const std::string_view name = key.name;
  CandidateList result;
  if (const auto* origins = find_imports(state, key)) merge_candidates(result, *origins);
  if (!charge_texts(state, result)) return {};
  if (const auto assigned = state.assignments.find(key); assigned != state.assignments.end()) {
    visiting.push_back(key);
    for (const python::Node* value : assigned->second) {
      if (state.overflow) break;
      append_candidates(result, resolve_expr_names(state, *value, depth + 1, visiting));
    }
    visiting.pop_back();
    // What the budget cut short is dropped whole, without further work.
    if (state.overflow) return {};
  }
  CandidateList more;
  // A star import may bind the name: one more binding, joined with the others.
  // A name bound by `import os` is that module.
  if (!bound_by_plain_import(state, key)) {
    for (const std::string& module : state.star_imports) {
      if (module_may_export(module, name)) more.push_back(join_dotted(module, name));
    }
  }
  const bool bound = state.binding_counts.contains(key);
  if (!bound) more.emplace_back(name);
  if (!charge_texts(state, more)) return {};
  append_candidates(result, std::move(more));
  for (std::string& text : result) text = strip_builtins_prefix(std::move(text));
  if (bound && is_unhidden_builtin(name)) {
    if (!charge_text(state, name.size())) return {};
    result.emplace_back(name);
  }
  remove_repeated_candidates(result);
  return result;
}

CandidateList resolve_namespace_get(AnalysisState& state, const NamespaceGet& read, std::uint64_t depth,
                                    VisitingList& visiting) {
  if (beyond_depth(state, depth) || !take_unit(state)) return {};
  CandidateList result = resolve_namespace_name(state, *read.at, read.key, depth + 1, visiting);
  if (read.default_value != nullptr) {
    merge_candidates(result, resolve_expr_names(state, *read.default_value, depth + 1, visiting));
  }
  return result;
}

// The names under which a method reaches its own object and class.
constexpr std::string_view OWN_OBJECT_NAMES[] = {"self", "cls"};

bool is_script_class(const AnalysisState& state, const python::Node& expr) {
  const auto* name = python::node_cast<python::Name>(&expr);
  return name != nullptr && state.class_definitions.contains(name->id);
}

// Whether the expression may be one of the script's classes or objects: a
// method's `self` or `cls`, a class the script defines, or a name assigned an
// instance of one.
bool may_be_script_object(const AnalysisState& state, const python::Node& expr) {
  const auto* name = python::node_cast<python::Name>(&expr);
  if (name == nullptr) return false;
  if (one_of(name->id, OWN_OBJECT_NAMES) || state.class_definitions.contains(name->id)) return true;
  const auto assigned = state.assignments.find(binding_key(state, *name));
  if (assigned == state.assignments.end()) return false;
  return std::any_of(assigned->second.begin(), assigned->second.end(), [&state](const python::Node* value) {
    const auto* call = python::node_cast<python::Call>(value);
    return call != nullptr && is_script_class(state, *call->func);
  });
}

}  // namespace

bool is_reader_method(std::string_view name) { return one_of(name, READER_METHODS).has_value(); }

bool bound_by_plain_import(const AnalysisState& state, const BindingKey& name) {
  const auto* origins = find_imports(state, name);
  return origins != nullptr && std::find(origins->begin(), origins->end(), name.name) != origins->end();
}

bool star_import_may_bind(const AnalysisState& state, const BindingKey& key) {
  if (bound_by_plain_import(state, key)) return false;
  return std::any_of(state.star_imports.begin(), state.star_imports.end(),
                     [&key](const std::string& module) { return module_may_export(module, key.name); });
}

bool holds_reader_factories(std::string_view module) {
  return std::any_of(std::begin(OPERATOR_MODULES), std::end(OPERATOR_MODULES), [module](std::string_view prefix) {
    return prefix.size() == module.size() + 1 && prefix.starts_with(module);
  });
}

bool bound_only_by_foreign_import(const AnalysisState& state, const BindingKey& key) {
  const std::string_view name = key.name;
  const auto origins = state.imports.find(key);
  const auto count = state.binding_counts.find(key);
  if (origins == state.imports.end() || count == state.binding_counts.end()) return false;
  if (count->second != origins->second.size()) return false;
  for (const std::string& origin : origins->second) {
    const bool same_name =
        origin.size() > name.size() && origin.ends_with(name) && origin[origin.size() - name.size() - 1] == '.';
    if (!same_name || strip_builtins_prefix(origin) == name) return false;
  }
  return true;
}

CandidateList callee_names(AnalysisState& state, const python::Node& callee, std::span<const std::string_view> members,
                           std::uint64_t depth, VisitingList& visiting) {
  if (!may_denote(state, callee, members)) return {};
  return denoted_names(state, callee, depth, visiting);
}

CandidateList callee_names(AnalysisState& state, const python::Node& callee,
                           std::span<const std::string_view> members) {
  VisitingList visiting;
  return callee_names(state, callee, members, 0, visiting);
}

CandidateList append_attribute(CandidateList candidates, std::string_view attribute) {
  bool stripped = false;
  for (std::string& candidate : candidates) {
    candidate.push_back('.');
    candidate.append(attribute);
    const std::size_t size = candidate.size();
    candidate = strip_builtins_prefix(std::move(candidate));
    stripped = stripped || candidate.size() != size;
  }
  // builtins.x and x lead to the same attribute.
  if (stripped) remove_repeated_candidates(candidates);
  return candidates;
}

CandidateList resolve_expr_names(AnalysisState& state, const python::Node& expr, std::uint64_t depth,
                                 VisitingList& visiting) {
  if (const auto* call = python::node_cast<python::Call>(&expr)) return resolve_getattr(state, *call, depth, visiting);
  if (const auto* attribute = python::node_cast<python::Attribute>(&expr)) {
    if (beyond_depth(state, depth) || !take_unit(state)) return {};
    CandidateList candidates = resolve_expr_names(state, *attribute->value, depth + 1, visiting);
    // Read from one of the script's own objects, it is a stored member.
    if (candidates.empty() && may_be_script_object(state, *attribute->value)) {
      if (const auto key = member_key(state, attribute->attr->id)) {
        return resolve_name_cached(state, *key, depth + 1, visiting);
      }
    }
    return attribute_candidates(state, std::move(candidates), attribute->attr->id);
  }
  if (const auto* name = python::node_cast<python::Name>(&expr)) {
    return resolve_name_cached(state, binding_key(state, *name), depth, visiting);
  }
  CandidateList alternatives;
  const bool alternative = for_each_alternative(expr, [&](const python::Node& value) {
    if (beyond_depth(state, depth) || !take_unit(state)) return false;
    append_candidates(alternatives, resolve_expr_names(state, value, depth + 1, visiting));
    return !state.overflow;
  });
  if (alternative) {
    if (state.overflow) return {};
    remove_repeated_candidates(alternatives);
    return alternatives;
  }
  if (const auto* subscript = python::node_cast<python::Subscript>(&expr)) {
    // globals()['name'] with a literal key is the name itself.
    if (const auto key = namespace_read_key(state, *subscript))
      return resolve_namespace_name(state, *subscript, *key, depth, visiting);
    return resolve_dictionary_read(state, *subscript, depth, visiting);
  }
  return {};
}

// X.__dict__['name'] and vars(X)['name'] with a literal key read X.name.
CandidateList resolve_dictionary_read(AnalysisState& state, const python::Subscript& subscript, std::uint64_t depth,
                                      VisitingList& visiting) {
  const auto key = string_literal_value(*subscript.slice);
  if (!key) return {};
  return resolve_node_cached(state, subscript, visiting, [&]() -> CandidateList {
    if (beyond_depth(state, depth) || !take_unit(state)) return {};
    return values_for_key(state, resolve_expr_names(state, *subscript.value, depth + 1, visiting), *key);
  });
}

CandidateList resolve_name_cached(AnalysisState& state, const BindingKey& name, std::uint64_t depth,
                                  VisitingList& visiting) {
  if (const auto found = state.cache.find(name); found != state.cache.end()) {
    if (!charge_texts(state, found->second)) return {};
    return found->second;
  }
  return resolve_name(state, name, depth, visiting);
}

CandidateList resolve_namespace_name(AnalysisState& state, const python::Node& at, std::string_view name,
                                     std::uint64_t depth, VisitingList& visiting) {
  const BindingKey module{nullptr, name};
  const BindingKey local = binding_key(state, at, name);
  CandidateList result = resolve_name_cached(state, module, depth, visiting);
  if (local != module) merge_candidates(result, resolve_name_cached(state, local, depth, visiting));
  return result;
}

CandidateList resolve_name(AnalysisState& state, const BindingKey& name, std::uint64_t depth, VisitingList& visiting) {
  if (beyond_depth(state, depth) || !take_unit(state)) return {};
  if (const auto on_list = std::find(visiting.begin(), visiting.end(), name); on_list != visiting.end()) {
    note_cycle(state, static_cast<std::size_t>(on_list - visiting.begin()));
    return {};
  }
  const std::size_t position = visiting.size();
  const std::size_t outer_floor = std::exchange(state.cycle_floor, NO_CYCLE);
  CandidateList result = collect_candidates(state, name, depth, visiting);
  // Only a result that no cycle through a name further up cut short is the
  // name's own, whatever the path that reached it.
  const bool complete = state.cycle_floor >= position;
  state.cycle_floor = std::min(outer_floor, state.cycle_floor);
  if (complete && !state.overflow) state.cache.insert_or_assign(name, result);
  return result;
}

CandidateList resolve_getattr(AnalysisState& state, const python::Call& call, std::uint64_t depth,
                              VisitingList& visiting) {
  return resolve_node_cached(state, call, visiting, [&] { return resolve_call(state, call, depth, visiting); });
}

namespace {

CandidateList resolve_call(AnalysisState& state, const python::Call& call, std::uint64_t depth,
                           VisitingList& visiting) {
  // globals().get('name', default) is the name or the default.
  if (const auto read = namespace_get(state, call)) return resolve_namespace_get(state, *read, depth, visiting);
  // Only a call the resolution follows (a reader, a maker of one, a read of a
  // key) loses something beyond the depth limit; any other call resolves to
  // nothing at every depth. A call that may be one is not resolved there, so
  // it fails closed.
  if (depth > MAX_RESOLUTION_DEPTH) {
    if (key_method_read(call) || may_denote(state, *call.func, CALL_MEMBERS)) state.overflow = true;
    return {};
  }
  if (!take_unit(state)) return {};
  if (const auto read = key_method_read(call)) {
    return values_for_key(state, resolve_expr_names(state, *read->dictionary, depth + 1, visiting), read->key);
  }
  if (const auto reader = spelled_reader_call(call)) return read_by(state, call, *reader, depth, visiting);
  if (!may_denote(state, *call.func, CALL_MEMBERS)) return {};
  // The callee is resolved once; each of its candidates adds what it makes.
  CandidateList result;
  for (const std::string& callee : denoted_names(state, *call.func, depth, visiting)) {
    if (state.overflow) return {};
    append_candidates(result, called_candidate(state, call, callee, depth, visiting));
  }
  remove_repeated_candidates(result);
  return result;
}

}  // namespace

std::vector<AttributeRead> literal_attribute_reads(AnalysisState& state, const python::Node& expr) {
  const auto* call = python::node_cast<python::Call>(&expr);
  if (call == nullptr) return {};
  VisitingList visiting;
  const auto reader = find_reader_call(state, *call, 0, visiting);
  if (!reader || reader->object == nullptr) return {};
  std::vector<AttributeRead> reads;
  if (reader->name == nullptr) {
    for (const std::string& name : reader->names) reads.push_back(AttributeRead{reader->object, name});
  } else if (auto texts = reader_name_texts(state, *reader->name)) {
    for (std::string& attr : *texts) reads.push_back(AttributeRead{reader->object, std::move(attr)});
  }
  return reads;
}

std::optional<AttributeRead> literal_attribute_read(AnalysisState& state, const python::Node& expr) {
  std::vector<AttributeRead> reads = literal_attribute_reads(state, expr);
  if (reads.size() != 1) return std::nullopt;
  return std::move(reads.front());
}

std::optional<DictionaryRead> dictionary_read(AnalysisState& state, const python::Node& expr) {
  if (const auto* subscript = python::node_cast<python::Subscript>(&expr)) {
    // A store into X.__dict__ sets an attribute; it is not a read.
    if (subscript->ctx != python::ExprContext::Load) return std::nullopt;
    auto key = string_literal_value(*subscript->slice);
    if (!key) return std::nullopt;
    return DictionaryRead{subscript->value, std::move(*key)};
  }
  const auto* call = python::node_cast<python::Call>(&expr);
  if (call == nullptr) return std::nullopt;
  if (auto read = key_method_read(*call)) return read;
  if (call->args().size() < 2 || is_starred(*call->args()[0]) || is_starred(*call->args()[1])) return std::nullopt;
  auto key = string_literal_value(*call->args()[1]);
  if (!key) return std::nullopt;
  for (const std::string& callee : callee_names(state, *call->func, GETITEM_MEMBERS)) {
    if (operator_member(callee, GETITEM_MEMBERS)) return DictionaryRead{call->args()[0], std::move(*key)};
  }
  return std::nullopt;
}

std::optional<BindingKey> stored_member(AnalysisState& state, const python::Node& expr, std::uint64_t depth) {
  const auto* attribute = python::node_cast<python::Attribute>(&expr);
  if (attribute == nullptr) return std::nullopt;
  const auto key = member_key(state, attribute->attr->id);
  if (!key || !may_be_script_object(state, *attribute->value)) return std::nullopt;
  VisitingList visiting;
  if (!resolve_expr_names(state, *attribute->value, depth + 1, visiting).empty()) return std::nullopt;
  return key;
}

std::optional<CandidateList> reader_name_texts(AnalysisState& state, const python::Node& name) {
  if (auto literal = string_literal_value(name)) return CandidateList{std::move(*literal)};
  if (state.fold_texts == nullptr || state.reader_name_folds >= MAX_READER_NAME_FOLDS) return std::nullopt;
  ++state.reader_name_folds;
  FoldedTexts folded = state.fold_texts(state, name, 0);
  --state.reader_name_folds;
  if (folded.unknown || folded.texts.empty()) return std::nullopt;
  return std::move(folded.texts);
}

CandidateList all_callee_names(AnalysisState& state, const python::Node& callee) {
  VisitingList visiting;
  return denoted_names(state, callee, 0, visiting);
}
