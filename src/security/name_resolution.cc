#include "security/name_resolution.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <utility>

#include "security/callee_form.h"
#include "security/function_scopes.h"
#include "security/name_classification.h"
#include "security/namespace_names.h"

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

constexpr std::string_view GETATTR = "getattr";
constexpr std::string_view GETATTR_MEMBERS[] = {GETATTR};

// The readers of an attribute by a name given as an argument: functions
// (getattr(x, name)), methods read from any object (x.__getattribute__(name),
// or C.__getattribute__(x, name) when read from a class), and the operator
// module's factories (attrgetter(name)(x), methodcaller(name, ...)(x)).
constexpr std::string_view READER_FUNCTION_MEMBERS[] = {GETATTR, "getattr_static"};
constexpr std::string_view GETATTR_STATIC = "inspect.getattr_static";
constexpr std::string_view READER_METHODS[] = {"__getattribute__", "__getattr__"};
constexpr std::string_view READER_FACTORY_MEMBERS[] = {"attrgetter", "methodcaller"};
constexpr std::string_view OPERATOR_MODULES[] = {"operator.", "_operator."};
constexpr std::string_view READER_MEMBERS[] = {GETATTR, "getattr_static", "__getattribute__", "__getattr__"};
constexpr std::string_view VARS_MEMBERS[] = {"vars"};

struct ReaderCall {
  const python::Node* object;
  const python::Node* name;
  std::string_view reader;  // named so in findings
  bool getattr;
};

template <std::size_t N>
std::optional<std::string_view> one_of(std::string_view text, const std::string_view (&set)[N]) {
  const auto found = std::find(std::begin(set), std::end(set), text);
  if (found == std::end(set)) return std::nullopt;
  return *found;
}

bool is_starred(const python::Node& node) { return node.kind == python::NodeKind::Starred; }

// The operator module's factory the name denotes (attrgetter, methodcaller).
std::optional<std::string_view> operator_factory(std::string_view name) {
  for (std::string_view module : OPERATOR_MODULES) {
    if (name.starts_with(module)) return one_of(name.substr(module.size()), READER_FACTORY_MEMBERS);
  }
  return std::nullopt;
}

std::optional<ReaderCall> reader_function_call(AnalysisState& state, const python::Call& call, std::uint64_t depth,
                                               VisitingList& visiting) {
  const auto& args = call.args();
  if (args.size() < 2 || is_starred(*args[0])) return std::nullopt;
  if (const auto* name = python::node_cast<python::Name>(call.func); name != nullptr && name->id == GETATTR) {
    return ReaderCall{args[0], args[1], GETATTR, true};
  }
  for (const std::string& callee : callee_names(state, *call.func, READER_FUNCTION_MEMBERS, depth, visiting)) {
    if (callee == GETATTR) return ReaderCall{args[0], args[1], GETATTR, true};
    if (callee == GETATTR_STATIC) return ReaderCall{args[0], args[1], GETATTR_STATIC, false};
  }
  return std::nullopt;
}

std::optional<ReaderCall> reader_method_call(const python::Call& call) {
  const auto* method = python::node_cast<python::Attribute>(&without_call_reads(*call.func));
  if (method == nullptr) return std::nullopt;
  const auto reader = one_of(method->attr->id, READER_METHODS);
  const auto& args = call.args();
  if (!reader || args.empty() || is_starred(*args[0])) return std::nullopt;
  if (args.size() == 1) return ReaderCall{method->value, args[0], *reader, false};
  return ReaderCall{args[0], args[1], *reader, false};
}

std::optional<ReaderCall> reader_factory_call(AnalysisState& state, const python::Call& call, std::uint64_t depth,
                                              VisitingList& visiting) {
  const auto* factory = python::node_cast<python::Call>(&without_call_reads(*call.func));
  if (factory == nullptr || call.args().empty() || factory->args().empty()) return std::nullopt;
  if (is_starred(*call.args()[0]) || is_starred(*factory->args()[0])) return std::nullopt;
  for (const std::string& callee : callee_names(state, *factory->func, READER_FACTORY_MEMBERS, depth, visiting)) {
    if (const auto reader = operator_factory(callee)) {
      return ReaderCall{call.args()[0], factory->args()[0], *reader, false};
    }
  }
  return std::nullopt;
}

// The reader a call is, with the object it reads from and the expression
// that names the attribute.
std::optional<ReaderCall> find_reader_call(AnalysisState& state, const python::Call& call, std::uint64_t depth,
                                           VisitingList& visiting) {
  if (auto reader = reader_function_call(state, call, depth, visiting)) return reader;
  if (auto reader = reader_method_call(call)) return reader;
  return reader_factory_call(state, call, depth, visiting);
}

bool may_be_reader_call(const AnalysisState& state, const python::Call& call) {
  return may_denote(state, *call.func, READER_MEMBERS);
}

// The object whose attributes a dictionary is: X of X.__dict__ and of vars(X).
const python::Node* dictionary_owner(AnalysisState& state, const python::Node& dictionary, std::uint64_t depth,
                                     VisitingList& visiting) {
  if (const auto* attribute = python::node_cast<python::Attribute>(&dictionary)) {
    return attribute->attr->id == "__dict__" ? attribute->value : nullptr;
  }
  const auto* call = python::node_cast<python::Call>(&dictionary);
  if (call == nullptr || call->args().size() != 1 || is_starred(*call->args()[0])) return nullptr;
  const CandidateList callees = callee_names(state, *call->func, VARS_MEMBERS, depth, visiting);
  return std::find(callees.begin(), callees.end(), VARS_MEMBERS[0]) != callees.end() ? call->args()[0] : nullptr;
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

// Marks the outermost name on the visiting list that a cycle of assignments
// led back to: results computed below it depend on the list.
void note_cycle(AnalysisState& state, std::size_t position) {
  state.cycle_floor = std::min(state.cycle_floor, position);
}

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
  // A star import may bind any name: one more binding, joined with the others.
  // A name bound by `import os` is that module.
  if (!bound_by_plain_import(state, key)) {
    for (const std::string& module : state.star_imports) more.push_back(join_dotted(module, name));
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

// The names a callee resolves to, each once, without trailing `.__call__`.
CandidateList denoted_names(AnalysisState& state, const python::Node& callee, std::uint64_t depth,
                            VisitingList& visiting) {
  CandidateList names = resolve_expr_names(state, callee, depth + 1, visiting);
  for (std::string& name : names) name.resize(without_call_suffix(name).size());
  remove_repeated_candidates(names);
  return names;
}

}  // namespace

bool is_reader_method(std::string_view name) { return one_of(name, READER_METHODS).has_value(); }

bool bound_by_plain_import(const AnalysisState& state, const BindingKey& name) {
  const auto* origins = find_imports(state, name);
  return origins != nullptr && std::find(origins->begin(), origins->end(), name.name) != origins->end();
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

CandidateList getattr_candidates(CandidateList candidates, std::string_view attribute) {
  return append_attribute(std::move(candidates), attribute);
}

CandidateList resolve_expr_names(AnalysisState& state, const python::Node& expr, std::uint64_t depth,
                                 VisitingList& visiting) {
  if (const auto* call = python::node_cast<python::Call>(&expr)) {
    // globals().get('name', default) is the name or the default.
    if (const auto read = namespace_get(state, *call)) return resolve_namespace_get(state, *read, depth, visiting);
    return resolve_getattr(state, *call, depth, visiting);
  }
  if (const auto* attribute = python::node_cast<python::Attribute>(&expr)) {
    if (beyond_depth(state, depth) || !take_unit(state)) return {};
    CandidateList candidates = resolve_expr_names(state, *attribute->value, depth + 1, visiting);
    if (!charge_appended(state, candidates.size(), attribute->attr->id.size())) return {};
    return append_attribute(std::move(candidates), attribute->attr->id);
  }
  if (const auto* name = python::node_cast<python::Name>(&expr)) {
    return resolve_name_cached(state, binding_key(state, *name), depth, visiting);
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
  if (!key || beyond_depth(state, depth) || !take_unit(state)) return {};
  const python::Node* owner = dictionary_owner(state, *subscript.value, depth, visiting);
  if (owner == nullptr) return {};
  CandidateList candidates = resolve_expr_names(state, *owner, depth + 1, visiting);
  if (!charge_appended(state, candidates.size(), key->size())) return {};
  return append_attribute(std::move(candidates), *key);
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
  // Only a reader call loses something beyond the depth limit; any other
  // call resolves to nothing at every depth. A callee that may be a reader is
  // not resolved there, so it fails closed.
  if (depth > MAX_RESOLUTION_DEPTH) {
    if (may_be_reader_call(state, call)) state.overflow = true;
    return {};
  }
  if (!take_unit(state)) return {};
  const auto reader = find_reader_call(state, call, depth, visiting);
  if (!reader) return {};
  CandidateList objects = resolve_expr_names(state, *reader->object, depth + 1, visiting);
  if (const auto attribute = string_literal_value(*reader->name)) {
    if (!charge_appended(state, objects.size(), attribute->size())) return {};
    return getattr_candidates(std::move(objects), *attribute);
  }
  // A name the guard cannot see, read from an object whose names it judges,
  // may be any of them: refused, whichever reader reads it.
  if (std::any_of(objects.begin(), objects.end(),
                  [](const std::string& object) { return is_guarded_namespace(object); })) {
    record_finding(state, GuardCategory::AnalysisBypass, std::string(reader->reader) + "(...)", line_of(state, call));
  }
  return {};
}

std::optional<AttributeRead> literal_attribute_read(AnalysisState& state, const python::Node& expr) {
  VisitingList visiting;
  if (const auto* call = python::node_cast<python::Call>(&expr)) {
    const auto reader = find_reader_call(state, *call, 0, visiting);
    if (!reader) return std::nullopt;
    auto attr = string_literal_value(*reader->name);
    if (!attr) return std::nullopt;
    return AttributeRead{reader->object, std::move(*attr)};
  }
  if (const auto* subscript = python::node_cast<python::Subscript>(&expr)) {
    // A store into X.__dict__ sets an attribute; it is not a read.
    if (subscript->ctx != python::ExprContext::Load) return std::nullopt;
    auto key = string_literal_value(*subscript->slice);
    if (!key) return std::nullopt;
    const python::Node* object = dictionary_owner(state, *subscript->value, 0, visiting);
    if (object == nullptr) return std::nullopt;
    return AttributeRead{object, std::move(*key)};
  }
  return std::nullopt;
}

CandidateList all_callee_names(AnalysisState& state, const python::Node& callee) {
  VisitingList visiting;
  return denoted_names(state, callee, 0, visiting);
}
