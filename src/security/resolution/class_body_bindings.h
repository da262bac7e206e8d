#pragma once
// Names bound directly in a class body (its methods, class attributes and
// imports) are attributes of the class: Python never binds the bare name for
// the rest of the script, so they are no binding of it elsewhere. Functions,
// lambdas and comprehensions inside the class have scopes of their own, and a
// class's decorators, bases and keywords belong to the scope around it.
#include <span>
#include <string_view>
#include <unordered_set>

#include "python/flatten.h"
#include "python/syntax_tree.h"

struct ClassBodyBindings {
  // Nodes whose nearest enclosing scope is a class body.
  std::unordered_set<const python::Node*> class_scoped;
  // Names whose class-body bindings still count as bindings of the bare name:
  // declared global or nonlocal there, or read as a bare name in some class
  // body (where the class attribute is what the name means).
  std::unordered_set<std::string_view> kept;
  // False when the script may hand a class its own namespace to fill (a
  // metaclass's __prepare__ given globals()) or reads a class body's names as
  // a dictionary: every binding then counts, as everywhere else.
  bool active = false;

  // Whether the binding of `name` made by `node` binds the bare name.
  bool binds_bare_name(const python::Node& node, std::string_view name) const {
    return !active || !class_scoped.contains(&node) || kept.contains(name);
  }
};

// One pass over the flattened module (each node before its descendants).
ClassBodyBindings find_class_body_bindings(std::span<const python::FlatNode> nodes);
