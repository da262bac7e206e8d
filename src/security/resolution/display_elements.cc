/*
 * Gives the element list of a list or tuple display with no starred element, so that its elements
 * pair one to one with what takes them; `[a, *b]` and any other node give null.
 */
#include "security/resolution/display_elements.h"

#include <algorithm>

const python::NodeList<python::Node>* display_elements(const python::Node& node) {
  const python::NodeList<python::Node>* elements = nullptr;
  if (const auto* list = python::node_cast<python::List>(&node)) elements = &list->elts;
  if (const auto* tuple = python::node_cast<python::Tuple>(&node)) elements = &tuple->elts;
  if (elements == nullptr) return nullptr;
  const bool unpacks = std::any_of(elements->begin(), elements->end(), [](const python::Node* element) {
    return element->kind == python::NodeKind::Starred;
  });
  return unpacks ? nullptr : elements;
}
