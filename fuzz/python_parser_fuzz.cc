// Tokenizer and parser on arbitrary bytes: the token stream must end within
// the guard's token budget, and the tree must flatten and dump with every
// range ordered and inside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "python/flatten.h"
#include "python/parser.h"
#include "python/tokenizer.h"
#include "python/tree_dump.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  python::Tokenizer tokenizer(source);
  std::size_t tokens = 0;
  while (tokenizer.next().kind != python::TokenKind::EndOfInput) {
    if (++tokens > 2 * size + 1024) std::abort();
  }
  const python::SyntaxTree tree = python::parse_module(source);
  for (const python::FlatNode& entry : python::flatten_nodes(tree.module())) {
    if (entry.node->start > entry.node->end || entry.node->end > size) std::abort();
  }
  if (python::dump_tree(tree.module()).empty()) std::abort();
  return 0;
}
