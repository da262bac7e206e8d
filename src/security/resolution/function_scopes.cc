/*
 * In one pre-order pass, maps each node inside a function or lambda to the innermost function or
 * lambda scope it belongs to. The same pass records each scope's parent and the global and
 * nonlocal declarations made in it; nodes never mapped get a null scope, which is the module.
 * binding_key walks outward from a scope to the one whose binding_counts entry holds the name.
 * move_declared_bindings moves the tables kept under declared names to that owner.
 */
#include "security/resolution/function_scopes.h"

#include <algorithm>
#include <vector>

namespace {

// A node keeps the first scope it is given: a function's defaults and
// annotations are given theirs when the function is reached, before the
// parameters around them hand theirs on.
void set_scope(FunctionScopes& scopes, const python::Node* node, Scope scope) {
  if (node != nullptr) scopes.scope_of.emplace(node, scope);
}

Scope enclosing(const FunctionScopes& scopes, Scope scope) {
  const auto found = scopes.parent.find(scope);
  return found == scopes.parent.end() ? nullptr : found->second;
}

// Defaults and annotations of parameters are evaluated where the function is
// defined, around its own scope.
void mark_parameter_expressions(FunctionScopes& scopes, const python::Parameters* parameters, Scope around) {
  if (parameters == nullptr) return;
  const auto mark_parameter = [&](const python::Parameter* parameter) {
    if (parameter != nullptr) set_scope(scopes, parameter->annotation, around);
  };
  for (const auto* list : {&parameters->posonlyargs, &parameters->args, &parameters->kwonlyargs}) {
    for (const python::ParameterWithDefault* entry : *list) {
      mark_parameter(entry->parameter);
      set_scope(scopes, entry->default_value, around);
    }
  }
  mark_parameter(parameters->vararg);
  mark_parameter(parameters->kwarg);
}

void declare(BindingKeySet& declared, Scope scope, const python::NodeList<python::Identifier>& names) {
  for (const python::Identifier* name : names) declared.insert(BindingKey{scope, name->id});
}

// Notes the scope of the node's children: a function's parameters and body
// are in its own scope, everything else in the node's.
void mark_children(FunctionScopes& scopes, const python::Node& node, Scope scope,
                   std::vector<const python::Node*>& children) {
  children.clear();
  python::append_children(node, children);
  Scope inner = scope;
  if (node.kind == python::NodeKind::FunctionDef || node.kind == python::NodeKind::Lambda) {
    inner = &node;
    // Its parent is the scope it is defined in, null at module level.
    scopes.parent.emplace(&node, scope);
  }
  if (const auto* function = python::node_cast<python::FunctionDef>(&node)) {
    // These run first, so defaults and annotations take the outer scope before the parameters
    // node, reached later, would hand them the inner one.
    mark_parameter_expressions(scopes, function->parameters, scope);
    set_scope(scopes, function->parameters, inner);
    for (const python::Node* statement : function->body) set_scope(scopes, statement, inner);
    // Run last, so only the remaining children, such as decorators and the return annotation, take
    // the outer scope; the body and parameters already hold the inner one.
    for (const python::Node* child : children) set_scope(scopes, child, scope);
    return;
  }
  if (const auto* lambda = python::node_cast<python::Lambda>(&node)) {
    mark_parameter_expressions(scopes, lambda->parameters, scope);
  }
  // A lambda's body and parameters are in its own scope, and its defaults were already given the
  // outer one.
  for (const python::Node* child : children) set_scope(scopes, child, inner);
  if (const auto* global = python::node_cast<python::Global>(&node)) {
    // A declaration belongs to the scope its statement is in: `global x` inside f gives {f, x}.
    declare(scopes.globals, scope, global->names);
  } else if (const auto* nonlocal = python::node_cast<python::Nonlocal>(&node)) {
    declare(scopes.nonlocals, scope, nonlocal->names);
  }
}

template <typename Value>
void move_entry(BindingTable<Value>& table, const BindingKey& from, const BindingKey& to, auto&& join) {
  const auto found = table.find(from);
  if (found == table.end()) return;
  // The value is taken out and its entry erased before table[to] is touched, so `found` is never
  // used after an insertion. A missing `from` leaves the table, `to` included, unchanged.
  Value value = std::move(found->second);
  table.erase(found);
  join(table[to], std::move(value));
}

template <typename Value>
void move_list(BindingTable<std::vector<Value>>& table, const BindingKey& from, const BindingKey& to) {
  move_entry(table, from, to, [](std::vector<Value>& into, std::vector<Value> more) {
    into.insert(into.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  });
}

}  // namespace

void find_function_scopes(FunctionScopes& scopes, std::span<const python::FlatNode> nodes) {
  std::vector<const python::Node*> children;
  const bool functions = std::any_of(nodes.begin(), nodes.end(), [](const python::FlatNode& entry) {
    return entry.kind == python::NodeKind::FunctionDef || entry.kind == python::NodeKind::Lambda;
  });
  // With no function or lambda, every node is in the module scope and nothing is recorded.
  if (!functions) return;
  scopes.scope_of.reserve(scopes.scope_of.size() + nodes.size());
  for (const python::FlatNode& entry : nodes) {
    // A node's scope was set by its parent earlier in the pre-order walk; null means the module.
    const Scope scope = scopes.scope_of.find(entry.node);
    // Only a node in a function's scope, or one that opens or declares,
    // hands a scope to its children other than the module's.
    if (scope == nullptr && entry.kind != python::NodeKind::FunctionDef && entry.kind != python::NodeKind::Lambda) {
      continue;
    }
    mark_children(scopes, *entry.node, scope, children);
  }
}

Scope scope_of(const AnalysisState& state, const python::Node& node) { return state.scopes.scope_of.find(&node); }

BindingKey binding_key(const AnalysisState& state, Scope scope, std::string_view name) {
  if (scope == nullptr) return BindingKey{nullptr, name};
  const FunctionScopes& scopes = state.scopes;
  for (Scope current = scope; current != nullptr; current = enclosing(scopes, current)) {
    const BindingKey key{current, name};
    // A global declaration sends the name straight to the module, whatever the scopes between
    // bind.
    if (scopes.globals.contains(key)) break;
    // A nonlocal declaration means this scope does not own the name, so the walk goes on outward.
    // Example: x assigned in f and read in g nested in f gives {f, x}.
    if (!scopes.nonlocals.contains(key) && state.binding_counts.contains(key)) return key;
  }
  return BindingKey{nullptr, name};
}

BindingKey binding_key(const AnalysisState& state, const python::Node& at, std::string_view name) {
  return binding_key(state, scope_of(state, at), name);
}

BindingKey binding_key(const AnalysisState& state, const python::Name& name) {
  // Without function scopes every name is a module name, and nothing is cached.
  if (state.scopes.scope_of.empty()) return BindingKey{nullptr, name.id};
  auto& keys = state.scopes.name_keys;
  if (const auto known = keys.find(&name); known != keys.end()) return known->second;
  // The key is cached per Name node on its first lookup, so a later change to binding_counts does
  // not reach that node.
  const BindingKey key = binding_key(state, name, name.id);
  keys.emplace(&name, key);
  return key;
}

void move_declared_bindings(AnalysisState& state) {
  for (const BindingKeySet* declared : {&state.scopes.globals, &state.scopes.nonlocals}) {
    for (const BindingKey& key : *declared) {
      // A global key resolves to the module; a nonlocal one skips its own scope and resolves to
      // the nearest enclosing binding, or else the module. `global x; x = 1` in f moves {f, x} to
      // {null, x}.
      const BindingKey owner = binding_key(state, key.scope, key.name);
      // There is nothing to move when the declaration resolves to itself.
      if (owner == key) continue;
      move_list(state.imports, key, owner);
      move_list(state.assignments, key, owner);
      move_list(state.elements, key, owner);
      move_entry(state.binding_counts, key, owner, [](std::uint64_t& into, std::uint64_t more) { into += more; });
    }
  }
}
