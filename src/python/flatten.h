#pragma once
// The flattened syntax tree: every node of a sub-tree, each before all of its
// descendants, with the children of a node listed last child first (each
// child's whole sub-tree before the previous child). Built with an explicit
// work stack, so the depth of the tree costs no call stack.
#include <vector>

#include "python/syntax_tree.h"

namespace python {

struct FlatNode {
  NodeKind kind;
  const Node* node;
};

std::vector<FlatNode> flatten_nodes(NodeKind kind, const Node* node);

inline std::vector<FlatNode> flatten_nodes(const Node& node) { return flatten_nodes(node.kind, &node); }

}  // namespace python
