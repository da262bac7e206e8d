#include "python/flatten.h"

namespace python {

std::vector<FlatNode> flatten_nodes(NodeKind kind, const Node* node) {
  std::vector<FlatNode> result;
  if (node == nullptr) return result;
  result.push_back(FlatNode{kind, node});
  // Children are pushed in source order, so the last child comes off first.
  std::vector<const Node*> work;
  append_children(*node, work);
  while (!work.empty()) {
    const Node* next = work.back();
    work.pop_back();
    result.push_back(FlatNode{next->kind, next});
    append_children(*next, work);
  }
  return result;
}

}  // namespace python
