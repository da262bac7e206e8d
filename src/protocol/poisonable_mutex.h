#pragma once
// A mutex that remembers that a holder left it by an exception. Code that
// finds it so treats the data it guards as unreliable instead of using it.
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

class PoisonableMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ == nullptr) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
      owner_->mutex_.unlock();
    }

    // Whether an earlier holder left by an exception.
    bool poisoned() const { return owner_->poisoned_.load(); }

   private:
    friend class PoisonableMutex;
    explicit Guard(PoisonableMutex& owner) : owner_(&owner), exceptions_(std::uncaught_exceptions()) {}

    PoisonableMutex* owner_;
    int exceptions_;
  };

  // Waits for the mutex.
  Guard lock() {
    mutex_.lock();
    return Guard(*this);
  }

  // Takes the mutex only when it is free.
  std::optional<Guard> try_lock() {
    if (!mutex_.try_lock()) return std::nullopt;
    return Guard(*this);
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};
