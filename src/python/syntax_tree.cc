/*
 * Implements the tree's traversal and naming. Children come from each node's own `add_children`,
 * chosen by the kind list macro. String constants join their parts, and kind names come from the
 * same list.
 */
#include "python/syntax_tree.h"

namespace python {

// Merges the positional and keyword lists by start offset, like two sorted lists, with ties going
// to the positional one. `f(a, k=1, *b)` yields `a`, `k=1`, `*b`.
void Arguments::add_children(ChildSink& sink) const {
  std::uint32_t a = 0;
  std::uint32_t k = 0;
  while (a < args.size() || k < keywords.size()) {
    if (k == keywords.size() || (a < args.size() && args[a]->start <= keywords[k]->start)) {
      sink.add(args[a++]);
    } else {
      sink.add(keywords[k++]);
    }
  }
}

void append_children(const Node& node, std::vector<const Node*>& out) {
  ChildSink sink(out);
  switch (node.kind) {
#define PYTHON_NODE_CHILDREN(Kind) \
  case NodeKind::Kind: static_cast<const Kind&>(node).add_children(sink); break;
    PYTHON_NODE_KINDS(PYTHON_NODE_CHILDREN)
#undef PYTHON_NODE_CHILDREN
  }
}

std::vector<const Node*> children(const Node& node) {
  std::vector<const Node*> out;
  append_children(node, out);
  return out;
}

std::string Constant::string_value() const {
  std::string value;
  // Joins the parts' decoded values in order. For a bytes constant the result is the raw bytes.
  for (const StringLiteral* part : parts) value.append(part->value);
  return value;
}

std::string_view node_kind_name(NodeKind kind) {
  switch (kind) {
#define PYTHON_NODE_KIND_NAME(Kind) \
  case NodeKind::Kind: return #Kind;
    PYTHON_NODE_KINDS(PYTHON_NODE_KIND_NAME)
#undef PYTHON_NODE_KIND_NAME
  }
  return "?";
}

}  // namespace python
