/*
 * Decides whether reading an attribute from some object reaches a method that one of the script's
 * own classes defines with `def`. find_instance_reads maps each read of a method's first parameter
 * to that method's class. reads_own_method accepts three kinds of object: such a read, a call of
 * an own class, or a name whose every binding assigns such a call. It then asks has_method to look
 * for the method in the class and its bases. The search recurses through all_have_method, with a
 * visited list that stops cycles and take_unit spending the shared analysis budget.
 */
#include "security/checks/own_methods.h"

#include <algorithm>
#include <vector>

#include "security/resolution/function_scopes.h"

namespace {

// The class statements a name is bound by, when it is bound by nothing else.
const std::vector<const python::ClassDef*>* own_class(const AnalysisState& state, const python::Node& expr) {
  const auto* name = python::node_cast<python::Name>(&expr);
  // Any star import in the script gives up here, since it may bind the name without being counted.
  if (name == nullptr || !state.star_imports.empty()) return nullptr;
  const auto classes = state.class_definitions.find(name->id);
  const auto count = state.binding_counts.find(binding_key(state, *name));
  // The name counts only when every binding of it is a class statement: two class statements plus
  // one assignment give a count of 3 against 2 classes, and the result is null.
  if (classes == state.class_definitions.end() || count == state.binding_counts.end() ||
      count->second != classes->second.size()) {
    return nullptr;
  }
  return &classes->second;
}

bool defines_method(const python::ClassDef& definition, std::string_view method) {
  return std::any_of(definition.body.begin(), definition.body.end(), [&](const python::Node* statement) {
    const auto* function = python::node_cast<python::FunctionDef>(statement);
    return function != nullptr && function->name->id == method;
  });
}

bool has_method(AnalysisState& state, const python::ClassDef& definition, std::string_view method,
                std::vector<const python::ClassDef*>& visited);

// Whether every class statement of the list gives its objects the method.
bool all_have_method(AnalysisState& state, const std::vector<const python::ClassDef*>& classes, std::string_view method,
                     std::vector<const python::ClassDef*>& visited) {
  // An empty list is refused, so the vacuous truth of all_of never counts as having the method.
  return !classes.empty() && std::all_of(classes.begin(), classes.end(), [&](const python::ClassDef* definition) {
    return has_method(state, *definition, method, visited);
  });
}

// The class's own definition, else the first of its bases, in order, that
// has it; a base that is not the script's own class may define it first.
bool has_method(AnalysisState& state, const python::ClassDef& definition, std::string_view method,
                std::vector<const python::ClassDef*>& visited) {
  // A class already visited, whether through a cycle or a shared base, yields false, and so does a
  // refused budget unit; both end the recursion.
  if (!take_unit(state) || std::find(visited.begin(), visited.end(), &definition) != visited.end()) return false;
  visited.push_back(&definition);
  if (defines_method(definition, method)) return true;
  // With no bases list there is nothing more to search, and any keyword such as metaclass makes
  // the answer false.
  if (definition.arguments == nullptr || !definition.arguments->keywords.empty()) return false;
  for (const python::Node* base : definition.arguments->args) {
    // A base written as `object` that the script never binds is skipped rather than ending the
    // search.
    if (const auto* name = python::node_cast<python::Name>(base);
        name != nullptr && name->id == "object" && !state.binding_counts.contains(binding_key(state, *name))) {
      continue;
    }
    const auto* classes = own_class(state, *base);
    // Bases are tried in order: in `class C(A, B)`, if A is own but lacks the method then B is
    // tried, but if A is not own the answer is false even when B has the method.
    if (classes == nullptr) return false;
    if (all_have_method(state, *classes, method, visited)) return true;
  }
  return false;
}

bool class_has_method(AnalysisState& state, const std::vector<const python::ClassDef*>& classes,
                      std::string_view method) {
  // Each query starts with a fresh visited list, so earlier queries cannot hide classes.
  std::vector<const python::ClassDef*> visited;
  return all_have_method(state, classes, method, visited);
}

// A call of one of the script's classes that gives its objects the method.
bool makes_own_instance(AnalysisState& state, const python::Node& expr, std::string_view method) {
  const auto* call = python::node_cast<python::Call>(&expr);
  if (call == nullptr) return false;
  const auto* classes = own_class(state, *call->func);
  return classes != nullptr && class_has_method(state, *classes, method);
}

// A decorator other than classmethod may hand the function something else
// than the instance (staticmethod, a wrapper of the script's).
bool may_take_other_first(const python::FunctionDef& function) {
  // Any decorator that is not the bare name `classmethod`, a dotted or called one included,
  // excludes the method.
  return std::any_of(function.decorators.begin(), function.decorators.end(), [](const python::Decorator* decorator) {
    const auto* name = python::node_cast<python::Name>(decorator->expression);
    return name == nullptr || name->id != "classmethod";
  });
}

const python::Parameter* first_parameter(const python::Parameters* parameters) {
  if (parameters == nullptr) return nullptr;
  // Positional-only parameters come first, so when there are any, the instance is the first of
  // them; a method with only `*args` gets null.
  if (parameters->posonlyargs.size() > 0) return parameters->posonlyargs[0]->parameter;
  if (parameters->args.size() > 0) return parameters->args[0]->parameter;
  return nullptr;
}

bool has_parameter(const python::Parameters* parameters, std::string_view name) {
  if (parameters == nullptr) return false;
  std::vector<const python::Node*> children;
  python::append_children(*parameters, children);
  // The list grows while it is walked, so an index is used instead of iterators. Every nested
  // Parameter is reached, vararg and keyword-only ones included.
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (const auto* parameter = python::node_cast<python::Parameter>(children[i])) {
      if (parameter->name->id == name) return true;
    } else {
      python::append_children(*children[i], children);
    }
  }
  return false;
}

const python::Parameters* parameters_of(const python::Node& node) {
  if (const auto* function = python::node_cast<python::FunctionDef>(&node)) return function->parameters;
  if (const auto* lambda = python::node_cast<python::Lambda>(&node)) return lambda->parameters;
  return nullptr;
}

// The reads of `name` in the method's body that stand for its own binding
// (not those of nested functions and lambdas that bind the name themselves).
void add_method_reads(AnalysisState& state, const python::FunctionDef& method, std::string_view name,
                      const python::ClassDef& owner, InstanceReads& reads) {
  std::vector<const python::Node*> pending(method.body.begin(), method.body.end());
  // When the budget runs out, the walk stops and the reads stay partial.
  while (!pending.empty() && take_unit(state)) {
    const python::Node* node = pending.back();
    pending.pop_back();
    if (const auto* read = python::node_cast<python::Name>(node)) {
      // A read inside a nested function that does not rebind the name still resolves to the
      // method's binding, so it is kept.
      if (read->id == name && binding_key(state, *read) == binding_key(state, Scope{&method}, name)) {
        reads.emplace(read, &owner);
      }
      continue;
    }
    // A nested function or lambda that binds the name as a parameter is skipped whole, without
    // descending into it.
    if (has_parameter(parameters_of(*node), name)) continue;
    python::append_children(*node, pending);
  }
}

}  // namespace

InstanceReads find_instance_reads(AnalysisState& state, std::span<const python::FlatNode> nodes) {
  InstanceReads reads;
  for (const python::FlatNode& entry : nodes) {
    const auto* definition = python::node_cast<python::ClassDef>(entry.node);
    if (definition == nullptr) continue;
    for (const python::Node* statement : definition->body) {
      const auto* method = python::node_cast<python::FunctionDef>(statement);
      if (method == nullptr || may_take_other_first(*method)) continue;
      const python::Parameter* instance = first_parameter(method->parameters);
      if (instance == nullptr) continue;
      const std::string_view name = instance->name->id;
      // Bound by the parameter alone in the method's scope.
      const auto bound = state.binding_counts.find(binding_key(state, Scope{method}, name));
      // The count must be exactly 1, the parameter itself; `self = other` in the method makes it
      // 2, and the method is skipped.
      if (bound == state.binding_counts.end() || bound->second != 1) continue;
      add_method_reads(state, *method, name, *definition, reads);
    }
  }
  return reads;
}

bool reads_own_method(AnalysisState& state, const InstanceReads& instances, const python::Node& object,
                      std::string_view attribute) {
  // An instance read is judged only against the class of the method it appears in.
  if (const auto found = instances.find(&object); found != instances.end()) {
    std::vector<const python::ClassDef*> visited;
    return has_method(state, *found->second, attribute, visited);
  }
  if (makes_own_instance(state, object, attribute)) return true;
  const auto* name = python::node_cast<python::Name>(&object);
  if (name == nullptr || !state.star_imports.empty()) return false;
  const auto assigned = state.assignments.find(binding_key(state, *name));
  const auto count = state.binding_counts.find(binding_key(state, *name));
  // Each binding of the name must be a recorded assignment, and every value assigned must be an
  // own-class call with the method; for example, a single `c = Client()` gives 1 against 1.
  if (assigned == state.assignments.end() || count == state.binding_counts.end() ||
      count->second != assigned->second.size()) {
    return false;
  }
  return std::all_of(assigned->second.begin(), assigned->second.end(),
                     [&](const python::Node* value) { return makes_own_instance(state, *value, attribute); });
}
