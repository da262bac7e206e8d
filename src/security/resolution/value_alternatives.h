#pragma once
// The expressions whose value is one of other expressions' values: a walrus
// gives its value, a conditional expression one of its branches, a boolean
// expression one of its operands (`x or default`). Every resolution step
// (names, path objects, made objects, folded texts) follows each of them.
#include "python/syntax_tree.h"

// Calls `visit` with each expression whose value the expression may have,
// until `visit` answers false; answers whether the expression is of such a
// form.
template <typename Visit>
bool for_each_alternative(const python::Node& expr, Visit visit) {
  if (const auto* walrus = python::node_cast<python::NamedExpr>(&expr)) {
    visit(*walrus->value);
    return true;
  }
  if (const auto* conditional = python::node_cast<python::IfExp>(&expr)) {
    if (visit(*conditional->body)) visit(*conditional->orelse);
    return true;
  }
  if (const auto* boolean = python::node_cast<python::BoolOp>(&expr)) {
    for (const python::Node* operand : boolean->values) {
      if (!visit(*operand)) break;
    }
    return true;
  }
  return false;
}
