#pragma once
// Bump allocator for syntax trees: every node and every decoded text of one
// parse lives in it and is freed at once with it, so releasing a tree of any
// depth costs no recursion.
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <vector>

namespace python {

class Arena {
 public:
  Arena() = default;
  Arena(Arena&&) noexcept = default;
  Arena& operator=(Arena&&) noexcept = default;

  void* allocate(std::size_t size, std::size_t alignment) {
    std::size_t offset = (used_ + alignment - 1) & ~(alignment - 1);
    if (blocks_.empty() || offset + size > capacity_) {
      grow(size + alignment);
      offset = (used_ + alignment - 1) & ~(alignment - 1);
    }
    used_ = offset + size;
    return blocks_.back().get() + offset;
  }

  // Objects made here are never destroyed one by one: only trivially
  // destructible types are allowed.
  template <typename T, typename... Args>
  T* make(Args&&... args) {
    static_assert(std::is_trivially_destructible_v<T>);
    return new (allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
  }

  template <typename T>
  T* make_array(std::size_t count) {
    static_assert(std::is_trivially_destructible_v<T>);
    if (count == 0) return nullptr;
    return static_cast<T*>(allocate(sizeof(T) * count, alignof(T)));
  }

  std::string_view copy(std::string_view text) {
    if (text.empty()) return {};
    char* data = static_cast<char*>(allocate(text.size(), 1));
    std::memcpy(data, text.data(), text.size());
    return {data, text.size()};
  }

 private:
  static constexpr std::size_t MIN_BLOCK = 64 * 1024;

  void grow(std::size_t at_least) {
    std::size_t size = blocks_.empty() ? MIN_BLOCK : capacity_ * 2;
    if (size > 16 * 1024 * 1024) size = 16 * 1024 * 1024;
    if (size < at_least) size = at_least;
    blocks_.emplace_back(new char[size]);
    capacity_ = size;
    used_ = 0;
  }

  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
};

}  // namespace python
