#pragma once
// The asynchronous runtime of `serve`: an io_context driven by the calling
// thread and the pool for blocking work.
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <exception>
#include <expected>
#include <memory>
#include <optional>

#include "base/system_error.h"
#include "runtime/blocking_pool.h"
#include "runtime/spinning_loop.h"

// How long the runtime thread looks for more work before it sleeps: long
// enough to span a worker's file steps and a client's turn-around.
inline constexpr std::chrono::microseconds DEFAULT_LOOP_SPIN{200};

class Runtime {
 public:
  // Fails when the event notification or wake-up descriptors cannot be made.
  static std::expected<std::unique_ptr<Runtime>, SystemError> create(
      PoolSettings settings = {}, std::chrono::microseconds loop_spin = DEFAULT_LOOP_SPIN);

  asio::io_context& io() { return *io_; }
  BlockingPool& pool() { return pool_; }

  // Runs the loop on the calling thread until `task` completes, then stops
  // it: whatever else is pending is never resumed. Nothing when `task` threw.
  template <typename T>
  std::optional<T> run_until_complete(asio::awaitable<T> task);

  // Shuts the pool down, waiting at most `grace` for running jobs.
  bool shutdown(std::chrono::milliseconds grace) { return pool_.shutdown(grace); }

 private:
  Runtime(std::shared_ptr<asio::io_context> io, PoolSettings settings, std::chrono::microseconds loop_spin)
      : io_(io), pool_(settings, io), loop_spin_(loop_spin) {}

  // Shared with the pool: a job still running when the runtime ends posts its
  // completion into this context later. The context is then destroyed, with
  // that completion never run, by the last pool thread.
  std::shared_ptr<asio::io_context> io_;
  BlockingPool pool_;
  std::chrono::microseconds loop_spin_;
};

template <typename T>
std::optional<T> Runtime::run_until_complete(asio::awaitable<T> task) {
  std::optional<T> result;
  asio::co_spawn(*io_, std::move(task), [&](std::exception_ptr failure, T value) {
    if (!failure) result.emplace(std::move(value));
    io_->stop();
  });
  io_->restart();
  run_spinning(*io_, pool_, loop_spin_);
  return result;
}
