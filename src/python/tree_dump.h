#pragma once
// A plain-text listing of a syntax tree for tests and tools: one line per
// node in source order, "<depth> <kind>[:<variant>] <start> <end>", where the variant is the
// context of a target (Load, Store, Del), "async" or "star" (`except*`), built
// without recursion.
#include <string>

#include "python/syntax_tree.h"

namespace python {

std::string dump_tree(const Node& root);

}  // namespace python
