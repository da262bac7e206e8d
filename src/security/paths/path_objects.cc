#include "security/paths/path_objects.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>
#include <vector>

#include "security/paths/fold_depth.h"
#include "security/resolution/attribute_reads.h"
#include "security/resolution/name_resolution.h"
#include "security/resolution/value_alternatives.h"
#include "security/tables/name_classification.h"

namespace {

// Methods of a path object that give a path object.
constexpr std::array<std::string_view, 11> PATH_KEEPING_METHODS = {
    "resolve",    "absolute",      "joinpath",    "with_name",    "with_stem", "with_suffix",
    "expanduser", "with_segments", "__truediv__", "__rtruediv__", "readlink",
};

// Methods of a path object that give path objects below it, one by one.
constexpr std::array<std::string_view, 3> PATH_ITERATORS = {"iterdir", "glob", "rglob"};

// Methods of a path class that make a path object.
constexpr std::array<std::string_view, 4> PATH_MAKING_METHODS = {"cwd", "home", "from_uri", "__new__"};

template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& set) {
  for (std::string_view entry : set) {
    if (text == entry) return true;
  }
  return false;
}

constexpr std::string_view CONSTRUCTION_METHOD = "with_segments";

// Private and special names (__new__, __init__, __fspath__, _raw_paths, ...)
// and with_segments decide what text a path object holds.
bool changes_paths(std::string_view name) { return name.starts_with('_') || name == CONSTRUCTION_METHOD; }

bool binds_construction_name(const python::Node& target) {
  const auto* name = python::node_cast<python::Name>(&target);
  return name == nullptr || changes_paths(name->id);
}

// A statement of a class body that leaves construction alone: a docstring,
// `pass`, or a method or value under an ordinary public name.
bool ordinary_member(const python::Node& statement) {
  switch (statement.kind) {
    case python::NodeKind::Pass:
    case python::NodeKind::Expr: return true;
    case python::NodeKind::FunctionDef:
      return !changes_paths(static_cast<const python::FunctionDef&>(statement).name->id);
    case python::NodeKind::Assign: {
      const auto& assign = static_cast<const python::Assign&>(statement);
      return std::none_of(assign.targets.begin(), assign.targets.end(),
                          [](const python::Node* target) { return binds_construction_name(*target); });
    }
    case python::NodeKind::AnnAssign:
      return !binds_construction_name(*static_cast<const python::AnnAssign&>(statement).target);
    default: return false;
  }
}

// The class of a path object is as plain as every class of the script.
PathClassKind class_of_path_object(AnalysisState& state, const python::Node& object, std::uint64_t depth) {
  if (!is_path_object(state, object, depth + 1)) return PathClassKind::None;
  return state.custom_classes ? PathClassKind::Custom : PathClassKind::Plain;
}

PathClassKind class_kind(AnalysisState& state, const python::Node& expr, std::uint64_t depth);
bool names_pathlib_class(AnalysisState& state, const python::Node& expr);

// Whether a name is bound by exactly one class statement and nothing else.
bool bound_by_one_class(const AnalysisState& state, std::string_view name, std::size_t definitions) {
  // Classes are kept by bare name, whatever scope defines them: every scope's
  // other bindings of the name count.
  std::uint64_t bindings = 0;
  for (const python::ClassDef* definition : state.class_definitions.find(name)->second) {
    const auto count = state.binding_counts.find(binding_key(state, *definition, name));
    if (count != state.binding_counts.end()) bindings = std::max(bindings, count->second);
  }
  return definitions == 1 && bindings <= 1;
}

// A name bound by class statements. The classes its bases name are followed
// in turn, each once, so a chain of any length costs a step per class and
// bases that lead back (class P(P)) add nothing; other bases are asked for
// directly. It is Plain only when every class met makes its objects as
// pathlib does and each of their names is bound by one class statement: a
// base beside the path base (a mixin) takes part in construction too.
PathClassKind named_class(AnalysisState& state, std::string_view name, std::uint64_t depth) {
  if (!state.class_definitions.contains(name)) return PathClassKind::None;
  std::vector<std::string_view> pending{name};
  std::unordered_set<std::string_view> seen{name};
  bool path = false;
  bool custom = false;
  while (!pending.empty() && !state.overflow) {
    const std::string_view current = pending.back();
    pending.pop_back();
    const auto& definitions = state.class_definitions.find(current)->second;
    custom = custom || !bound_by_one_class(state, current, definitions.size());
    for (const python::ClassDef* definition : definitions) {
      custom = custom || changes_construction(*definition);
      if (definition->arguments == nullptr) continue;
      for (const python::Node* base : definition->arguments->args) {
        if (!take_unit(state)) return PathClassKind::None;
        const auto* base_name = python::node_cast<python::Name>(base);
        if (base_name != nullptr && state.class_definitions.contains(base_name->id)) {
          if (seen.insert(base_name->id).second) pending.push_back(base_name->id);
          path = path || names_pathlib_class(state, *base);  // also bound otherwise
          continue;
        }
        const PathClassKind kind = class_kind(state, *base, depth + 1);
        path = path || kind != PathClassKind::None;
        custom = custom || kind == PathClassKind::Custom;
      }
    }
  }
  if (!path || state.overflow) return PathClassKind::None;
  return custom ? PathClassKind::Custom : PathClassKind::Plain;
}

bool is_type_builtin(AnalysisState& state, const python::Node& callee) {
  const auto* name = python::node_cast<python::Name>(&callee);
  if (name == nullptr || name->id != "type") return false;
  const BindingKey key = binding_key(state, *name);
  return !state.binding_counts.contains(key) && !state.imports.contains(key);
}

bool names_pathlib_class(AnalysisState& state, const python::Node& expr) {
  const CandidateList candidates = all_callee_names(state, expr);
  return std::any_of(candidates.begin(), candidates.end(),
                     [](const std::string& candidate) { return is_pathlib_class(candidate); });
}

PathClassKind class_kind(AnalysisState& state, const python::Node& expr, std::uint64_t depth) {
  if (depth >= MAX_FOLD_DEPTH) {
    state.overflow = true;
    return PathClassKind::None;
  }
  if (!take_unit(state)) return PathClassKind::None;
  if (const auto* name = python::node_cast<python::Name>(&expr)) {
    const PathClassKind kind = named_class(state, name->id, depth);
    if (kind != PathClassKind::None) return kind;
  }
  if (const auto* call = python::node_cast<python::Call>(&expr);
      call != nullptr && call->args().size() == 1 && call->keywords().empty() && is_type_builtin(state, *call->func)) {
    return class_of_path_object(state, *call->args()[0], depth);
  }
  if (const auto read = read_attribute(state, expr); read && read->attr == "__class__") {
    return class_of_path_object(state, *read->object, depth);
  }
  return names_pathlib_class(state, expr) ? PathClassKind::Plain : PathClassKind::None;
}

// Recognition stops at the folding depth; what lies deeper is unknown, so the
// analysis fails closed (overflow) rather than answering "not a path".
bool beyond_path_depth(AnalysisState& state, std::uint64_t depth) {
  if (depth < MAX_FOLD_DEPTH) return false;
  state.overflow = true;
  return true;
}

bool path_object(AnalysisState& state, const python::Node& start, std::uint64_t start_depth, VisitingList& visiting);

// Whether some value the script assigns the name is a path object. A name
// read in many places (`path` in every function of a long script) is
// followed once: a yes always holds, and a no holds when no name further up
// was being followed, so no cycle through one cut it short.
bool name_holds_path_object(AnalysisState& state, const BindingKey& name, std::uint64_t depth, VisitingList& visiting) {
  if (const auto known = state.path_object_names.find(name); known != state.path_object_names.end()) {
    return known->second;
  }
  const auto assigned = state.assignments.find(name);
  const auto iterated = state.elements.find(name);
  if (assigned == state.assignments.end() && iterated == state.elements.end()) return false;
  if (std::find(visiting.begin(), visiting.end(), name) != visiting.end()) return false;
  const bool outermost = visiting.empty();
  visiting.push_back(name);
  bool found = false;
  if (assigned != state.assignments.end()) {
    for (const python::Node* value : assigned->second) {
      if (found || state.overflow) break;
      found = path_object(state, *value, depth + 1, visiting);
    }
  }
  if (iterated != state.elements.end()) {
    for (const python::Node* iterable : iterated->second) {
      if (found || state.overflow) break;
      const auto iteration = path_iteration(state, *iterable);
      found = iteration && path_object(state, *iteration->method.object, depth + 1, visiting);
    }
  }
  visiting.pop_back();
  if (state.overflow) return false;
  if (found || outermost) state.path_object_names.emplace(name, found);
  return found;
}

// `visiting` holds the names whose assigned values are being followed: a
// value that leads back to one of them (p = p.parent) adds nothing the name's
// other values do not give.
bool path_object(AnalysisState& state, const python::Node& start, std::uint64_t start_depth, VisitingList& visiting) {
  const python::Node* expr = &start;
  std::uint64_t depth = start_depth;
  if (beyond_path_depth(state, depth)) return false;
  while (true) {
    if (!take_unit(state)) return false;
    switch (expr->kind) {
      case python::NodeKind::BinOp: {
        const auto& binary = static_cast<const python::BinOp&>(*expr);
        if (binary.op != python::Operator::Div) return false;
        if (path_object(state, *binary.left, depth + 1, visiting)) return true;
        if (state.overflow || beyond_path_depth(state, depth + 1)) return false;
        expr = binary.right;
        ++depth;
        continue;
      }
      case python::NodeKind::Call: {
        const auto& call = static_cast<const python::Call&>(*expr);
        if (const auto read = read_attribute(state, call)) {  // getattr(p, 'parent')
          if (read->attr != "parent" || beyond_path_depth(state, depth + 1)) return false;
          expr = read->object;
          ++depth;
          continue;
        }
        const python::Node& callee = effective_callee(state, *call.func);
        for (const std::string& resolved : all_callee_names(state, callee)) {
          const auto member = split_pathlib_member(resolved);
          if (member && is_one_of(*member, PATH_MAKING_METHODS)) return true;
        }
        if (path_class(state, callee, depth) != PathClassKind::None) return true;
        const auto method = read_attribute(state, callee);
        if (!method) return false;
        const std::string_view attr = method->attr;
        if (is_one_of(attr, PATH_MAKING_METHODS))
          return path_class(state, *method->object, depth) != PathClassKind::None;
        if (!is_one_of(attr, PATH_KEEPING_METHODS) || beyond_path_depth(state, depth + 1)) return false;
        expr = method->object;
        ++depth;
        continue;
      }
      case python::NodeKind::Attribute: {
        const auto& attribute = static_cast<const python::Attribute&>(*expr);
        if (const auto member = stored_member(state, *expr, depth)) {
          return name_holds_path_object(state, *member, depth, visiting);
        }
        if (attribute.attr->id != "parent" || beyond_path_depth(state, depth + 1)) return false;
        expr = attribute.value;
        ++depth;
        continue;
      }
      case python::NodeKind::Subscript: {  // p.parents[i]
        const auto parents = read_attribute(state, *static_cast<const python::Subscript&>(*expr).value);
        if (!parents || parents->attr != "parents" || beyond_path_depth(state, depth + 1)) return false;
        expr = parents->object;
        ++depth;
        continue;
      }
      case python::NodeKind::Name:
        return name_holds_path_object(state, binding_key(state, static_cast<const python::Name&>(*expr)), depth,
                                      visiting);
      case python::NodeKind::NamedExpr:
      case python::NodeKind::IfExp:
      case python::NodeKind::BoolOp: {
        bool found = false;
        for_each_alternative(*expr, [&](const python::Node& value) {
          found = !beyond_path_depth(state, depth + 1) && path_object(state, value, depth + 1, visiting);
          return !found && !state.overflow;
        });
        return found && !state.overflow;
      }
      default: return false;
    }
  }
}

}  // namespace

std::optional<PathIteration> path_iteration(AnalysisState& state, const python::Node& iterable) {
  const auto* call = python::node_cast<python::Call>(&iterable);
  if (call == nullptr) return std::nullopt;
  auto method = read_attribute(state, effective_callee(state, *call->func));
  if (!method || !is_one_of(method->attr, PATH_ITERATORS)) return std::nullopt;
  return PathIteration{call, std::move(*method)};
}

bool changes_construction(const python::ClassDef& definition) {
  if (!definition.decorators.empty()) return true;
  if (definition.arguments != nullptr) {
    if (!definition.arguments->keywords.empty()) return true;
    for (const python::Node* base : definition.arguments->args) {
      if (base->kind == python::NodeKind::Starred) return true;
    }
  }
  return !std::all_of(definition.body.begin(), definition.body.end(),
                      [](const python::Node* statement) { return ordinary_member(*statement); });
}

PathClassKind path_class(AnalysisState& state, const python::Node& expr, std::uint64_t depth) {
  return class_kind(state, expr, depth);
}

bool is_path_object(AnalysisState& state, const python::Node& expr, std::uint64_t depth) {
  return path_object(state, expr, depth, state.path_object_walk);
}

bool is_derived_path_class(AnalysisState& state, const python::Node& expr) {
  return path_class(state, expr, 0) != PathClassKind::None && !names_pathlib_class(state, expr);
}

bool holds_path_methods(AnalysisState& state, const python::Node& expr) {
  return is_path_object(state, expr, 0) || (!state.overflow && is_derived_path_class(state, expr));
}
