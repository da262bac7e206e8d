#include "python/tree_dump.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace python {
namespace {

// Context of targets, and the variants that `ast` names as kinds of their own.
const char* context_suffix(const Node& node) {
  ExprContext ctx = ExprContext::Load;
  switch (node.kind) {
    case NodeKind::FunctionDef: return static_cast<const FunctionDef&>(node).is_async ? ":async" : "";
    case NodeKind::For: return static_cast<const For&>(node).is_async ? ":async" : "";
    case NodeKind::With: return static_cast<const With&>(node).is_async ? ":async" : "";
    case NodeKind::Comprehension: return static_cast<const Comprehension&>(node).is_async ? ":async" : "";
    case NodeKind::Try: return static_cast<const Try&>(node).is_star ? ":star" : "";
    case NodeKind::Name: ctx = static_cast<const Name&>(node).ctx; break;
    case NodeKind::Attribute: ctx = static_cast<const Attribute&>(node).ctx; break;
    case NodeKind::Subscript: ctx = static_cast<const Subscript&>(node).ctx; break;
    case NodeKind::Starred: ctx = static_cast<const Starred&>(node).ctx; break;
    case NodeKind::List: ctx = static_cast<const List&>(node).ctx; break;
    case NodeKind::Tuple: ctx = static_cast<const Tuple&>(node).ctx; break;
    default: return "";
  }
  switch (ctx) {
    case ExprContext::Load: return ":Load";
    case ExprContext::Store: return ":Store";
    case ExprContext::Del: return ":Del";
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
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) work.emplace_back(*it, depth + 1);
  }
  return out;
}

}  // namespace python
