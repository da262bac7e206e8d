#pragma once
// Threads for blocking work (file and socket exchanges, child processes,
// standard input and output), so that the runtime thread never blocks.
//
// `co_await pool.run(fn)` runs `fn` on a pool thread and resumes the awaiting
// coroutine on its own executor with the value, or with nothing when `fn`
// threw or never ran (the pool could not start a thread, or was shut down).
//
// g++ 12 may destroy a temporary argument inside a co_await expression twice:
// make the awaitable in a statement of its own, then co_await it, e.g.
//   auto reading = pool.run(std::move(job));
//   auto value = co_await std::move(reading);
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

struct PoolSettings {
  std::size_t max_threads = 512;
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(10);
  // A thread that has just finished a job looks for the next one this long
  // before it sleeps, so work handed over in quick succession (a request
  // read, its worker, its answer written) needs no wake-up. At most
  // `max_spinning` threads look at once; an idle pool burns nothing.
  std::chrono::microseconds spin = std::chrono::microseconds(50);
  std::size_t max_spinning = 1;
};

// What `run` yields for a function returning void.
template <typename F>
using PoolValue =
    std::conditional_t<std::is_void_v<std::invoke_result_t<F&>>, std::monostate, std::invoke_result_t<F&>>;

class BlockingPool {
 public:
  // Called with true on a pool thread to run, or with false to report that the
  // job will never run.
  using Job = std::move_only_function<void(bool run)>;

  // `completion_target` is kept alive by the pool's threads, also past the
  // pool's own end: jobs that complete into it once it is gone (say the
  // io_context their completions are posted to) need it to outlive them.
  explicit BlockingPool(PoolSettings settings = {}, std::shared_ptr<void> completion_target = nullptr);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  template <typename F>
  asio::awaitable<std::optional<PoolValue<F>>> run(F fn);

  // Stops taking work, drops queued jobs and waits at most `grace` for running
  // jobs. Returns whether every pool thread has ended. Threads still running
  // afterwards keep only the pool's shared state alive, with the completion
  // target.
  bool shutdown(std::chrono::milliseconds grace);

  std::size_t thread_count() const;

  // How many jobs have run to their end. A job of `run` has posted its
  // completion before it counts, so a change tells the runtime thread there
  // is a completion to take, without any lock.
  std::uint64_t jobs_finished() const;

  struct State;

 private:
  void submit(Job job);

  std::shared_ptr<State> state_;
};

template <typename F>
asio::awaitable<std::optional<PoolValue<F>>> BlockingPool::run(F fn) {
  using Value = PoolValue<F>;
  auto initiate = [this](auto handler, F fn) {
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    submit(
        [fn = std::optional<F>(std::move(fn)), handler = std::move(handler), work = std::move(work)](bool run) mutable {
          std::optional<Value> value;
          if (run) {
            try {
              if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
                (*fn)();
                value.emplace();
              } else {
                value.emplace((*fn)());
              }
            } catch (...) {
              // A job that throws counts as a job that did not complete.
            }
          }
          // Once the completion is posted the awaiting side may go on and free
          // anything the function refers to: release it first, on this thread.
          fn.reset();
          // The guard travels with the completion and is released on the runtime
          // thread: released here, it could touch an io_context that the runtime
          // thread has already finished and destroyed.
          auto executor = work.get_executor();
          asio::post(executor, [handler = std::move(handler), value = std::move(value),
                                work = std::move(work)]() mutable { std::move(handler)(std::move(value)); });
        });
  };
  // Not a coroutine itself: the job moves straight into the operation.
  return asio::async_initiate<const asio::use_awaitable_t<>, void(std::optional<Value>)>(
      std::move(initiate), asio::use_awaitable, std::move(fn));
}
