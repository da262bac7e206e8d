#pragma once
// A lock whose wait can be bounded, for appends that give up rather than wait
// on forever. It is a flag under a std::mutex with a condition variable, not a
// std::timed_mutex: glibc takes a timed mutex through pthread_mutex_clocklock,
// which ThreadSanitizer does not follow, so it would report every unlock.
#include <chrono>
#include <condition_variable>
#include <mutex>

class BoundedWaitLock {
 public:
  // True when the lock was taken before the deadline.
  bool try_lock_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock guard(mutex_);
    if (!released_.wait_until(guard, deadline, [this] { return !held_; })) return false;
    held_ = true;
    return true;
  }

  void unlock() {
    {
      std::lock_guard guard(mutex_);
      held_ = false;
    }
    released_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
};
