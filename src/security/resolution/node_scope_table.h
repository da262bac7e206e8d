#pragma once
// The scope of each node of a function's scope, kept in one flat array
// addressed by the node's address: the binding pass notes a scope for most
// nodes of a script of functions, and the checks ask for one at every name,
// so an entry costs no allocation and a lookup one probe sequence.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "python/syntax_tree.h"

// A function's scope: the FunctionDef or Lambda whose body holds the names it
// binds; the module's scope is nullptr.
using Scope = const python::Node*;

class NodeScopeTable {
 public:
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }

  // Room for `count` entries without growing.
  void reserve(std::size_t count);

  // Notes the node's scope unless it has one already.
  void emplace(const python::Node* node, Scope scope);

  // The node's scope, or nullptr (the module's) when it has none.
  Scope find(const python::Node* node) const;

 private:
  struct Slot {
    const python::Node* node = nullptr;
    Scope scope = nullptr;
  };

  std::size_t slot_of(const python::Node* node) const;
  void grow(std::size_t capacity);

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};
