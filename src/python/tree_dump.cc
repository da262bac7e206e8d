/*
 * Walks the tree with an explicit stack of (node, depth) pairs and writes one line per node. The
 * variant suffix comes from a switch over PYTHON_NODE_KINDS that casts each node to its concrete
 * type and checks at compile time which field it has.
 */
#include "python/tree_dump.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace python {
namespace {

const char* context_name(ExprContext ctx) {
  switch (ctx) {
    case ExprContext::Load: return ":Load";
    case ExprContext::Store: return ":Store";
    case ExprContext::Del: return ":Del";
  }
  // Reached only for a value outside the three enumerators.
  return "";
}

// The context of targets, and the variants that `ast` names as kinds of
// their own (`AsyncFor`, `TryStar`), read from the fields that hold them.
template <typename T>
const char* suffix(const T& node) {
  // The first field present wins, so a node with ctx never also gets an async or star suffix.
  if constexpr (requires { node.ctx; }) return context_name(node.ctx);
  if constexpr (requires { node.is_async; }) return node.is_async ? ":async" : "";
  if constexpr (requires { node.is_star; }) return node.is_star ? ":star" : "";
  return "";
}

const char* context_suffix(const Node& node) {
  switch (node.kind) {
#define PYTHON_NODE_SUFFIX(Kind) \
  case NodeKind::Kind: return suffix(static_cast<const Kind&>(node));
    PYTHON_NODE_KINDS(PYTHON_NODE_SUFFIX)
#undef PYTHON_NODE_SUFFIX
  }
  return "";
}

}  // namespace

std::string dump_tree(const Node& root) {
  std::string out;
  std::vector<std::pair<const Node*, std::size_t>> work{{&root, 0}};
  std::vector<const Node*> kids;
  while (!work.empty()) {
    const auto [node, depth] = work.back();
    work.pop_back();
    out += std::to_string(depth);
    out += ' ';
    out += node_kind_name(node->kind);
    out += context_suffix(*node);
    out += ' ';
    out += std::to_string(node->start);
    out += ' ';
    out += std::to_string(node->end);
    out += '\n';
    kids.clear();
    append_children(*node, kids);
    // Children are pushed last to first. With children A and B, B is pushed before A, so A is
    // popped and written next at depth+1, which keeps source order.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) work.emplace_back(*it, depth + 1);
  }
  return out;
}

}  // namespace python
