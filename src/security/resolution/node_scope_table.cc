/*
 * An open-addressing hash table from node address to scope. Its slots sit in one vector whose size
 * is always a power of two and which is kept at most half full. A collision moves on to the next
 * slot, wrapping around at the end. emplace and find start at the same slot_of position and probe
 * the same way, so a lookup can stop at the first empty slot.
 */
#include "security/resolution/node_scope_table.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace {

constexpr std::size_t MINIMUM_CAPACITY = 16;

}  // namespace

std::size_t NodeScopeTable::slot_of(const python::Node* node) const {
  // Fibonacci hashing of the address; nodes are aligned, so its low bits say little.
  const auto address = reinterpret_cast<std::uintptr_t>(node);
  return static_cast<std::size_t>((address >> 3) * 0x9E3779B97F4A7C15ull) & (slots_.size() - 1);
}

void NodeScopeTable::grow(std::size_t capacity) {
  // Each old entry is inserted again with size_ back at zero. The new capacity is at least twice
  // the old count, so these emplace calls never grow the table again.
  std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(capacity));
  size_ = 0;
  for (const Slot& slot : old) {
    if (slot.node != nullptr) emplace(slot.node, slot.scope);
  }
}

void NodeScopeTable::reserve(std::size_t count) {
  // At most half full, so probe sequences stay short.
  const std::size_t capacity = std::bit_ceil(std::max(MINIMUM_CAPACITY, 2 * count));
  if (capacity > slots_.size()) grow(capacity);
}

void NodeScopeTable::emplace(const python::Node* node, Scope scope) {
  // Staying at most half full leaves an empty slot for every probe loop to stop at. With 8 entries
  // in 16 slots, a ninth entry doubles the table to 32.
  if (2 * (size_ + 1) > slots_.size()) grow(std::max(MINIMUM_CAPACITY, 2 * slots_.size()));
  for (std::size_t i = slot_of(node);; i = (i + 1) & (slots_.size() - 1)) {
    Slot& slot = slots_[i];
    if (slot.node == node) return;
    if (slot.node == nullptr) {
      slot = Slot{node, scope};
      ++size_;
      return;
    }
  }
}

Scope NodeScopeTable::find(const python::Node* node) const {
  if (size_ == 0) return nullptr;
  for (std::size_t i = slot_of(node);; i = (i + 1) & (slots_.size() - 1)) {
    const Slot& slot = slots_[i];
    if (slot.node == node) return slot.scope;
    if (slot.node == nullptr) return nullptr;
  }
}
