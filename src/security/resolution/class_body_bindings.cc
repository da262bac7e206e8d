/*
 * Finds the nodes that sit directly in a class body's scope in one pre-order pass. Each class's
 * body statements are marked, and each marked node then marks the children that share its scope,
 * so marks flow down until a function, lambda or comprehension boundary stops them. Bare-name
 * reads and global or nonlocal declarations met on the way fill `kept`. When namespace_may_escape
 * holds, or a class body calls for its namespace, the result is inactive with nothing marked, and
 * binds_bare_name then accepts every binding.
 */
#include "security/resolution/class_body_bindings.h"

#include <vector>

#include "security/resolution/namespace_names.h"

namespace {

using NodeSet = std::unordered_set<const python::Node*>;

void mark(NodeSet& scoped, const python::Node* node) {
  if (node != nullptr) scoped.insert(node);
}

template <typename T>
void mark_all(NodeSet& scoped, const python::NodeList<T>& nodes) {
  for (const T* node : nodes) mark(scoped, node);
}

// Defaults and annotations of a function or lambda are evaluated where it is
// defined; the parameters themselves are the function's own.
void mark_parameter_expressions(NodeSet& scoped, const python::Parameters* parameters) {
  if (parameters == nullptr) return;
  // Only the annotation is marked, not the Parameter node, so the parameter's own name stays in
  // the function's scope.
  const auto mark_parameter = [&](const python::Parameter* parameter) {
    if (parameter != nullptr) mark(scoped, parameter->annotation);
  };
  for (const auto* list : {&parameters->posonlyargs, &parameters->args, &parameters->kwonlyargs}) {
    for (const python::ParameterWithDefault* entry : *list) {
      mark_parameter(entry->parameter);
      mark(scoped, entry->default_value);
    }
  }
  mark_parameter(parameters->vararg);
  mark_parameter(parameters->kwarg);
}

// Of a comprehension only the first iterable is evaluated in the scope
// around it.
template <typename Comprehension>
void mark_first_iterable(NodeSet& scoped, const Comprehension& comprehension) {
  if (!comprehension.generators.empty()) mark(scoped, comprehension.generators[0]->iter);
}

// Marks the parts of a class-scoped node that share its scope.
void mark_children(ClassBodyBindings& found, const python::Node& node, std::vector<const python::Node*>& children) {
  NodeSet& scoped = found.class_scoped;
  using python::NodeKind;
  switch (node.kind) {
    case NodeKind::FunctionDef: {
      const auto& function = static_cast<const python::FunctionDef&>(node);
      mark_all(scoped, function.decorators);
      mark(scoped, function.returns);
      // The body is left unmarked, so nothing inside the function reaches class_scoped and the
      // flow of marks stops here.
      mark_parameter_expressions(scoped, function.parameters);
      return;
    }
    case NodeKind::Lambda:
      mark_parameter_expressions(scoped, static_cast<const python::Lambda&>(node).parameters);
      return;
    case NodeKind::ListComp: mark_first_iterable(scoped, static_cast<const python::ListComp&>(node)); return;
    case NodeKind::SetComp: mark_first_iterable(scoped, static_cast<const python::SetComp&>(node)); return;
    case NodeKind::DictComp: mark_first_iterable(scoped, static_cast<const python::DictComp&>(node)); return;
    case NodeKind::GeneratorExp: mark_first_iterable(scoped, static_cast<const python::GeneratorExp&>(node)); return;
    case NodeKind::ClassDef: {
      const auto& class_def = static_cast<const python::ClassDef&>(node);
      mark_all(scoped, class_def.decorators);
      mark(scoped, class_def.arguments);
      mark(scoped, class_def.type_params);
      return;  // its body is marked as every class body is
    }
    case NodeKind::Global:
      for (const python::Identifier* name : static_cast<const python::Global&>(node).names) found.kept.insert(name->id);
      // Breaks rather than returns, so this statement's children are still marked below.
      break;
    case NodeKind::Nonlocal:
      for (const python::Identifier* name : static_cast<const python::Nonlocal&>(node).names) {
        found.kept.insert(name->id);
      }
      break;
    case NodeKind::Name: {
      const auto& name = static_cast<const python::Name&>(node);
      // Only loads count: `class C: x = 1; y = x` keeps x, so that `x = 1` still counts as a
      // binding of the bare name.
      if (name.ctx == python::ExprContext::Load) found.kept.insert(name.id);
      break;
    }
    case NodeKind::Call:
      // locals() in a class body is the class's namespace, read by key.
      if (namespace_call(node)) found.active = false;
      break;
    default: break;
  }
  children.clear();
  python::append_children(node, children);
  for (const python::Node* child : children) mark(scoped, child);
}

}  // namespace

ClassBodyBindings find_class_body_bindings(std::span<const python::FlatNode> nodes) {
  ClassBodyBindings found;
  // Checked before the pass: when the namespace may escape, the loop never starts and every
  // binding counts.
  found.active = !namespace_may_escape(nodes);
  std::vector<const python::Node*> children;
  for (const python::FlatNode& entry : nodes) {
    if (!found.active) break;
    if (const auto* class_def = python::node_cast<python::ClassDef>(entry.node)) {
      // Every class body is marked, even one nested in a function, since its statements are in
      // that class's scope whatever surrounds it.
      mark_all(found.class_scoped, class_def->body);
    }
    // Pre-order means a node's mark was set by its parent before the node is reached here.
    if (found.class_scoped.contains(entry.node)) mark_children(found, *entry.node, children);
  }
  // A namespace call met midway leaves marks made so far; clearing them makes the inactive result
  // the same as one never started.
  if (!found.active) found.class_scoped.clear();
  return found;
}
