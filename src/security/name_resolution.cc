#include "security/name_resolution.h"

#include <algorithm>
#include <array>
#include <utility>

#include "security/name_classification.h"
#include "security/namespace_names.h"

namespace {

constexpr std::string_view DYNAMIC_ATTRIBUTE_WARNING = "dynamic attribute access on a guarded module";

// Builtins that binding their names does not hide: the script may bind such a
// name only on a path that never runs (if False: eval = None), so the name
// also stands for the builtin itself.
constexpr std::array<std::string_view, 8> UNHIDDEN_BUILTINS = {
    "eval", "exec", "compile", "__import__", "__builtins__", "getattr", "open", "breakpoint",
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

// Whether a callee may denote the builtin getattr, judged by its form: the
// name getattr, a name the script imports or assigns (g = getattr), an
// attribute named getattr (builtins.getattr), or what a call returns
// (getattr(builtins, 'getattr')), or such a callee's `__call__`. Other callees
// are never resolved for it.
bool may_be_getattr(const AnalysisState& state, const python::Node& callee) {
  if (const auto* name = python::node_cast<python::Name>(&callee)) {
    return name->id == GETATTR || state.imports.contains(name->id) || state.assignments.contains(name->id);
  }
  if (const auto* attribute = python::node_cast<python::Attribute>(&callee)) {
    return attribute->attr->id == GETATTR || attribute->attr->id == "__call__";
  }
  return callee.kind == python::NodeKind::Call;
}

std::string join_dotted(std::string_view left, std::string_view right) {
  std::string text;
  text.reserve(left.size() + 1 + right.size());
  text.append(left);
  text.push_back('.');
  text.append(right);
  return text;
}

const std::vector<std::string>* find_imports(const AnalysisState& state, std::string_view name) {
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
CandidateList collect_candidates(AnalysisState& state, std::string_view name, std::uint64_t depth,
                                 VisitingList& visiting) {
  CandidateList result;
  if (const auto* origins = find_imports(state, name)) merge_candidates(result, *origins);
  if (!charge_texts(state, result)) return {};
  if (const auto assigned = state.assignments.find(name); assigned != state.assignments.end()) {
    visiting.push_back(name);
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
  if (!bound_by_plain_import(state, name)) {
    for (const std::string& module : state.star_imports) more.push_back(join_dotted(module, name));
  }
  const bool bound = state.binding_counts.contains(name);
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
  CandidateList result = resolve_name_cached(state, read.key, depth + 1, visiting);
  if (read.default_value != nullptr) {
    merge_candidates(result, resolve_expr_names(state, *read.default_value, depth + 1, visiting));
  }
  return result;
}

}  // namespace

bool bound_by_plain_import(const AnalysisState& state, std::string_view name) {
  const auto* origins = find_imports(state, name);
  return origins != nullptr && std::find(origins->begin(), origins->end(), name) != origins->end();
}

bool bound_only_by_foreign_import(const AnalysisState& state, std::string_view name) {
  const auto origins = state.imports.find(name);
  const auto count = state.binding_counts.find(name);
  if (origins == state.imports.end() || count == state.binding_counts.end()) return false;
  if (count->second != origins->second.size()) return false;
  for (const std::string& origin : origins->second) {
    const bool same_name =
        origin.size() > name.size() && origin.ends_with(name) && origin[origin.size() - name.size() - 1] == '.';
    if (!same_name || strip_builtins_prefix(origin) == name) return false;
  }
  return true;
}

bool is_getattr_call(AnalysisState& state, const python::Call& call, std::uint64_t depth, VisitingList& visiting) {
  if (!may_be_getattr(state, *call.func)) return false;
  if (const auto* name = python::node_cast<python::Name>(call.func); name != nullptr && name->id == GETATTR) {
    return true;
  }
  const CandidateList callees = resolve_expr_names(state, *call.func, depth + 1, visiting);
  return std::any_of(callees.begin(), callees.end(),
                     [](const std::string& callee) { return without_call_suffix(callee) == GETATTR; });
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

bool any_guarded_module(const CandidateList& candidates) {
  for (const std::string& candidate : candidates) {
    if (classify_dotted_name(candidate + ".x") || classify_dotted_name(candidate)) return true;
  }
  return false;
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
    return resolve_name_cached(state, name->id, depth, visiting);
  }
  if (const auto* subscript = python::node_cast<python::Subscript>(&expr)) {
    // globals()['name'] with a literal key is the name itself.
    if (const auto key = namespace_read_key(state, *subscript))
      return resolve_name_cached(state, *key, depth, visiting);
  }
  return {};
}

CandidateList resolve_name_cached(AnalysisState& state, std::string_view name, std::uint64_t depth,
                                  VisitingList& visiting) {
  if (const auto found = state.cache.find(name); found != state.cache.end()) {
    if (!charge_texts(state, found->second)) return {};
    return found->second;
  }
  return resolve_name(state, name, depth, visiting);
}

CandidateList resolve_name(AnalysisState& state, std::string_view name, std::uint64_t depth, VisitingList& visiting) {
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
  // Only a getattr call loses something beyond the depth limit; any other
  // call resolves to nothing at every depth. A callee that may be getattr is
  // not resolved there, so it fails closed.
  if (depth > MAX_RESOLUTION_DEPTH) {
    if (may_be_getattr(state, *call.func)) state.overflow = true;
    return {};
  }
  if (!take_unit(state)) return {};
  if (!is_getattr_call(state, call, depth, visiting)) return {};
  const auto& args = call.args();
  if (args.size() < 2) return {};
  CandidateList objects = resolve_expr_names(state, *args[0], depth + 1, visiting);
  if (const auto attribute = string_literal_value(*args[1])) {
    if (!charge_appended(state, objects.size(), attribute->size())) return {};
    return getattr_candidates(std::move(objects), *attribute);
  }
  if (any_guarded_module(objects)) add_warning(state, line_of(state, call), DYNAMIC_ATTRIBUTE_WARNING);
  return {};
}
