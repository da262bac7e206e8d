#pragma once
// In-memory byte streams for driving an MCP session in a test.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mcp/byte_stream.h"

// Serves a fixed input in chunks of at most `chunk` bytes, then the end.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string input, std::size_t chunk = 65536) : input_(std::move(input)), chunk_(chunk) {}

  std::expected<std::size_t, SystemError> read_some(std::span<char> buffer) override {
    std::lock_guard lock(mutex_);
    const std::size_t count = std::min({buffer.size(), chunk_, input_.size() - offset_});
    std::memcpy(buffer.data(), input_.data() + offset_, count);
    offset_ += count;
    return count;
  }

  std::size_t consumed() {
    std::lock_guard lock(mutex_);
    return offset_;
  }

 private:
  std::mutex mutex_;
  std::string input_;
  std::size_t chunk_;
  std::size_t offset_ = 0;
};

// Collects what is written. It can fail every write with `failure`, or hold
// every write (or every write after the first few) until `release` is called.
class MemorySink final : public ByteSink {
 public:
  std::expected<void, SystemError> write_all(std::string_view bytes) override {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] { return !held_ && writes_.size() < hold_after_; });
    if (failure) return std::unexpected(*failure);
    writes_.emplace_back(bytes);
    return {};
  }

  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void hold_after(std::size_t writes) {
    std::lock_guard lock(mutex_);
    hold_after_ = writes;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    hold_after_ = SIZE_MAX;
    released_.notify_all();
  }

  std::vector<std::string> writes() {
    std::lock_guard lock(mutex_);
    return writes_;
  }

  std::optional<SystemError> failure;

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  std::size_t hold_after_ = SIZE_MAX;
  std::vector<std::string> writes_;
};
