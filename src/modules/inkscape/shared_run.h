#pragma once
// One run of a function at a time, shared: callers that come while a run is
// in progress wait for its outcome instead of starting a run of their own. A
// caller that comes after the run has ended starts a new one; no outcome is
// kept past its run.
#include <exception>
#include <future>
#include <mutex>
#include <utility>

template <typename T>
class SharedRun {
 public:
  // Runs `fn` on the calling thread, or waits for the run in progress. What
  // `fn` throws reaches every caller of that run.
  template <typename F>
  T run(F&& fn) {
    std::unique_lock lock(mutex_);
    if (running_.valid()) {
      std::shared_future<T> running = running_;
      lock.unlock();
      return running.get();
    }
    std::promise<T> outcome;
    running_ = outcome.get_future().share();
    lock.unlock();
    try {
      T value = std::forward<F>(fn)();
      end_run();
      outcome.set_value(value);
      return value;
    } catch (...) {
      end_run();
      outcome.set_exception(std::current_exception());
      throw;
    }
  }

 private:
  // Callers from now on start afresh; those already waiting hold the future.
  void end_run() {
    const std::lock_guard lock(mutex_);
    running_ = {};
  }

  std::mutex mutex_;
  std::shared_future<T> running_;  // valid while a run is in progress
};
