/*
 * Recognises the script's namespace dictionaries and the literal keys read from them. A call
 * counts by its spelling alone (namespace_call). Names assigned such a call, directly or through
 * chains of plain name copies, are found in one pass by find_namespace_names, and
 * namespace_dictionary caches that table in the state on its first name query. literal_key and
 * namespace_get build on these to give the key a read names. namespace_may_escape scans the
 * flattened tree for any such call whose dictionary is used other than by a read in place.
 */
#include "security/resolution/namespace_names.h"

#include <algorithm>
#include <iterator>
#include <unordered_set>
#include <vector>

#include "security/resolution/function_scopes.h"
#include "security/tables/string_literal.h"

namespace {

constexpr std::string_view NAMESPACE_FUNCTIONS[] = {"globals", "locals", "vars"};

constexpr std::string_view NAMESPACE_GET = "get";

// Methods whose call reads the dictionary without handing it on.
constexpr std::string_view READING_METHODS[] = {"get",          "keys",    "values",  "items",
                                                "__contains__", "__len__", "__iter__"};

// Linear search; each set holds only a handful of entries.
template <std::size_t N>
bool is_one_of(std::string_view text, const std::string_view (&set)[N]) {
  return std::find(std::begin(set), std::end(set), text) != std::end(set);
}

bool is_builtins_module_name(const python::Node& node) {
  const auto* name = python::node_cast<python::Name>(&node);
  // Only a bare name qualifies: builtins.globals() is recognised, but b.globals() after `import
  // builtins as b` is not.
  return name != nullptr && (name->id == "builtins" || name->id == "__builtins__");
}

// Every name assigned a namespace dictionary, with the function it comes
// from: names assigned such a call, then names assigned those names, once
// each, so the work stays linear in the script.
NamespaceDictionaryNames find_namespace_names(const AnalysisState& state) {
  NamespaceDictionaryNames names;
  // Keyed by the source name: `b = a` files b under a, so a's function can later pass on to b.
  BindingTable<std::vector<BindingKey>> copied_to;
  std::vector<BindingKey> pending;
  for (const auto& [name, values] : state.assignments) {
    for (const python::Node* value : values) {
      if (const auto function = namespace_call(*value)) {
        // emplace keeps the first function seen for a name, and only a newly added name is queued
        // for propagation.
        if (names.emplace(name, *function).second) pending.push_back(name);
      } else if (const auto* source = python::node_cast<python::Name>(value)) {
        copied_to[binding_key(state, *source)].push_back(name);
      }
    }
  }
  // Each name is queued at most once, since only a successful emplace pushes it; this also ends
  // cycles such as `a = b; b = a`.
  while (!pending.empty()) {
    const BindingKey name = pending.back();
    pending.pop_back();
    const auto copies = copied_to.find(name);
    if (copies == copied_to.end()) continue;
    // Cannot throw: every queued name was inserted into names before it was pushed.
    const std::string_view function = names.at(name);
    for (const BindingKey& copy : copies->second) {
      if (names.emplace(copy, function).second) pending.push_back(copy);
    }
  }
  return names;
}

using NodeSet = std::unordered_set<const python::Node*>;

void note_contained(NodeSet& contained, const python::Node* node) {
  if (node != nullptr && namespace_call(*node)) contained.insert(node);
}

// The operands of the node that use a namespace dictionary without handing it on.
void note_contained_uses(NodeSet& contained, const python::Node& node) {
  if (const auto* subscript = python::node_cast<python::Subscript>(&node)) {
    note_contained(contained, subscript->value);
  } else if (const auto* call = python::node_cast<python::Call>(&node)) {
    const auto* method = python::node_cast<python::Attribute>(call->func);
    if (method != nullptr && is_one_of(method->attr->id, READING_METHODS)) note_contained(contained, method->value);
  } else if (const auto* compare = python::node_cast<python::Compare>(&node)) {
    for (std::size_t i = 0; i < compare->comparators.size(); ++i) {
      const python::CmpOperator op = compare->ops[i];
      // comparators[i] is the right operand of ops[i], the container an `in` test searches; a left
      // operand is never noted, so `globals() in xs` escapes.
      if (op == python::CmpOperator::In || op == python::CmpOperator::NotIn) {
        note_contained(contained, compare->comparators[i]);
      }
    }
  } else if (const auto* loop = python::node_cast<python::For>(&node)) {
    note_contained(contained, loop->iter);
  } else if (const auto* comprehension = python::node_cast<python::Comprehension>(&node)) {
    note_contained(contained, comprehension->iter);
  }
}

}  // namespace

bool namespace_may_escape(std::span<const python::FlatNode> nodes) {
  // Each node comes before its operands, so a use is noted before its call.
  NodeSet contained;
  for (const python::FlatNode& entry : nodes) {
    // A call noted by an enclosing use is a read in place; any other namespace call, such as
    // f(globals()) or `x = locals()`, hands the dictionary on.
    if (entry.kind == python::NodeKind::Call && namespace_call(*entry.node) && !contained.contains(entry.node)) {
      return true;
    }
    // Noting comes after this node's own check, because only an enclosing node can contain it.
    note_contained_uses(contained, *entry.node);
  }
  return false;
}

bool is_namespace_function(std::string_view name) { return is_one_of(name, NAMESPACE_FUNCTIONS); }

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
  // Any other callee form leaves function empty, which this set test rejects.
  if (!is_one_of(function, NAMESPACE_FUNCTIONS)) return std::nullopt;
  // vars(x) is the dictionary of x, judged as a module's namespace.
  if (function == "vars" && (!call->args().empty() || !call->keywords().empty())) return std::nullopt;
  return function;
}

std::optional<std::string_view> literal_key(const AnalysisState& state, const python::Node& slice) {
  if (const auto* constant = python::node_cast<python::Constant>(&slice)) {
    // A one-part string constant yields a view into its own part, which lives as long as the tree.
    if (constant->is_string() && constant->parts.size() == 1) return constant->parts[0]->value;
  }
  const auto text = string_literal_value(slice);
  if (!text) return std::nullopt;
  // The dictionary may be the module's or the scope's the key is read in.
  for (const BindingKey& key : {BindingKey{nullptr, *text}, binding_key(state, slice, *text)}) {
    // The first table holding the key supplies its stored name, checking module scope before the
    // reading scope. That name outlives the folded text; for example, 'o' + 's' with a
    // module-level `import os` yields the table key's "os".
    if (const auto bound = state.binding_counts.find(key); bound != state.binding_counts.end()) {
      return bound->first.name;
    }
    if (const auto imported = state.imports.find(key); imported != state.imports.end()) return imported->first.name;
    if (const auto assigned = state.assignments.find(key); assigned != state.assignments.end()) {
      return assigned->first.name;
    }
  }
  // A folded text the script never binds has no tree-lived view to return.
  return std::nullopt;
}

std::optional<std::string_view> namespace_dictionary(AnalysisState& state, const python::Node& expr) {
  if (const auto function = namespace_call(expr)) return function;
  const auto* name = python::node_cast<python::Name>(&expr);
  if (name == nullptr) return std::nullopt;
  // Computed once per state on the first name query and reused by every later one.
  if (!state.namespace_dictionary_names) state.namespace_dictionary_names = find_namespace_names(state);
  const auto found = state.namespace_dictionary_names->find(binding_key(state, *name));
  if (found == state.namespace_dictionary_names->end()) return std::nullopt;
  return found->second;
}

std::optional<std::string_view> namespace_read_key(AnalysisState& state, const python::Subscript& subscript) {
  const auto key = literal_key(state, *subscript.slice);
  if (!key || !namespace_dictionary(state, *subscript.value)) return std::nullopt;
  return key;
}

std::optional<NamespaceGet> namespace_get(AnalysisState& state, const python::Call& call) {
  const auto* method = python::node_cast<python::Attribute>(call.func);
  if (method == nullptr || method->attr->id != NAMESPACE_GET) return std::nullopt;
  const auto& args = call.args();
  // Keywords and a third argument are refused, so get(key) and get(key, default) are the only
  // accepted shapes.
  if (args.empty() || args.size() > 2 || !call.keywords().empty()) return std::nullopt;
  for (const python::Node* argument : args) {
    // A starred argument could supply the key or extra arguments, so such a call is not treated as
    // a get.
    if (argument->kind == python::NodeKind::Starred) return std::nullopt;
  }
  const auto key = literal_key(state, *args[0]);
  if (!key || !namespace_dictionary(state, *method->value)) return std::nullopt;
  // default_value is null when only a key is given; at is the call itself.
  return NamespaceGet{*key, args.size() == 2 ? args[1] : nullptr, &call};
}
