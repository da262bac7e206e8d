/*
 * Tests for BlockingPool, whose run() hands a callable to a pool thread and gives back a job that
 * a coroutine awaits as an optional result. The tests check that the awaiting coroutine resumes on
 * the runtime's thread, and that the result is empty when the job throws or arrives after
 * shutdown. They also cover the thread cap, bursts of blocking jobs, idle threads ending, the
 * shutdown grace, a job that outlives its runtime, handover to spinning threads, and CPU use once
 * spinning stops. Most tests drive the pool through Runtime::run_until_complete; one drives it
 * through a bare io_context polled by hand.
 */
#include "runtime/blocking_pool.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <ctime>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/async_event.h"
#include "runtime/runtime.h"
#include "support/eventually.h"

using namespace std::chrono_literals;

namespace {

// Builds a runtime for one test from the given pool settings, or from default settings when none
// are given.
std::unique_ptr<Runtime> make_runtime(PoolSettings settings = {}) {
  auto runtime = Runtime::create(settings);
  EXPECT_TRUE(runtime.has_value());
  return std::move(*runtime);
}

}  // namespace

TEST(BlockingPool, ResumesOnTheRuntimeThreadWithTheValue) {
  auto runtime = make_runtime();
  // run_until_complete is called from this thread, so the coroutine is expected to resume here
  // after each await.
  const auto runtime_thread = std::this_thread::get_id();
  auto result = runtime->run_until_complete([&]() -> asio::awaitable<std::pair<bool, bool>> {
    std::thread::id worker_thread;
    auto job = runtime->pool().run([&] {
      worker_thread = std::this_thread::get_id();
      return 42;
    });
    auto value = co_await std::move(job);
    // The first flag needs the value 42 and a job that ran off the runtime thread; the second
    // needs resumption back on the runtime thread.
    co_return std::pair{value == std::optional<int>(42) && worker_thread != runtime_thread,
                        std::this_thread::get_id() == runtime_thread};
  }());
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->first);
  EXPECT_TRUE(result->second);
}

// An exception from the job is not passed to the awaiter; it shows up as an empty optional, and a
// following job on the same pool still completes.
TEST(BlockingPool, ThrowingJobDidNotComplete) {
  auto runtime = make_runtime();
  auto result = runtime->run_until_complete([&]() -> asio::awaitable<bool> {
    auto throwing = runtime->pool().run([]() -> int { throw std::runtime_error("boom"); });
    auto thrown = co_await std::move(throwing);
    auto empty = runtime->pool().run([] {});
    auto finished = co_await std::move(empty);
    co_return !thrown.has_value() && finished.has_value();
  }());
  EXPECT_EQ(result, std::optional(true));
}

// Nine jobs go to a pool capped at three threads, and each job records the peak of concurrently
// active jobs.
TEST(BlockingPool, NeverRunsMoreThreadsThanItsCap) {
  auto runtime = make_runtime({.max_threads = 3, .idle_timeout = 10s});
  std::atomic<int> active{0};
  std::atomic<int> most{0};
  auto result = runtime->run_until_complete([&]() -> asio::awaitable<int> {
    auto executor = co_await asio::this_coro::executor;
    auto completed = std::make_shared<int>(0);
    AsyncEvent done(executor);
    for (int i = 0; i < 9; ++i) {
      asio::co_spawn(
          executor,
          [&]() -> asio::awaitable<void> {
            auto job = runtime->pool().run([&] {
              const int now = ++active;
              int seen = most.load();
              // compare_exchange_weak reloads `seen` on failure, so the loop ends once `most` is
              // at least `now`, keeping the running maximum.
              while (now > seen && !most.compare_exchange_weak(seen, now)) {
              }
              // Hold the thread until the cap is reached, so the count is observed.
              for (int spin = 0; spin < 200 && most.load() < 3; ++spin) std::this_thread::sleep_for(1ms);
              // The extra 5ms keeps each job busy past the point where the peak is reached, so
              // later jobs queue behind the three threads.
              std::this_thread::sleep_for(5ms);
              --active;
            });
            auto ran = co_await std::move(job);
            // Only jobs that returned a value are counted, so a dropped job keeps the total below
            // 9.
            if (ran) ++*completed;
            done.notify_all();
          },
          asio::detached);
    }
    while (*completed < 9) co_await done.wait();
    co_return *completed;
  }());
  EXPECT_EQ(result, std::optional(9));
  // A peak of exactly 3 shows the cap is both reached and never exceeded.
  EXPECT_EQ(most.load(), 3);
  EXPECT_LE(runtime->pool().thread_count(), 3u);
}

TEST(BlockingPool, BlockingJobsQueuedInABurstAllRunAtOnce) {
  // Each job blocks until all of them run: a burst queued in one go must
  // bring up a thread per job, first from idle threads, then new ones.
  constexpr int JOBS = 12;
  // With only one thread allowed to spin, a burst cannot be served by spinners alone; idle or new
  // threads must take the other jobs.
  auto runtime = make_runtime({.max_threads = 64, .idle_timeout = 10s, .spin = 20us, .max_spinning = 1});
  std::atomic<int> started{0};
  auto result = runtime->run_until_complete([&]() -> asio::awaitable<int> {
    auto executor = co_await asio::this_coro::executor;
    for (int round = 0; round < 3; ++round) {
      // Each of the three rounds starts its count from zero, and rounds after the first find
      // threads left idle (the idle timeout is 10s).
      started = 0;
      auto completed = std::make_shared<int>(0);
      auto all_met = std::make_shared<int>(0);
      AsyncEvent done(executor);
      for (int i = 0; i < JOBS; ++i) {
        asio::co_spawn(
            executor,
            [&, completed, all_met]() -> asio::awaitable<void> {
              auto job = runtime->pool().run([&] {
                ++started;
                // The job returns whether all twelve jobs were running at the same time; it can
                // only be true if each job has its own thread.
                return eventually([&] { return started.load() == JOBS; });
              });
              auto met = co_await std::move(job);
              ++*completed;
              if (met == std::optional(true)) ++*all_met;
              done.notify_all();
            },
            asio::detached);
      }
      while (*completed < JOBS) co_await done.wait();
      // Returns the index of the first round in which some job never saw all twelve running; 3
      // means every round passed.
      if (*all_met != JOBS) co_return round;
    }
    co_return 3;
  }());
  EXPECT_EQ(result, std::optional(3));
}

TEST(BlockingPool, IdleThreadsEnd) {
  // A 30ms idle timeout lets the thread that ran the single job end soon after it finishes.
  auto runtime = make_runtime({.max_threads = 4, .idle_timeout = 30ms});
  runtime->run_until_complete([&]() -> asio::awaitable<bool> {
    auto job = runtime->pool().run([] { return 1; });
    co_return (co_await std::move(job)).has_value();
  }());
  EXPECT_TRUE(eventually([&] { return runtime->pool().thread_count() == 0; }));
}

TEST(BlockingPool, ShutdownWaitsOnlyForItsGrace) {
  // The pool is built directly with default settings, and completions are delivered only when the
  // test polls `io`.
  auto pool = std::make_unique<BlockingPool>();
  asio::io_context io;
  std::atomic<bool> started{false};
  std::atomic<bool> release{false};
  std::atomic<bool> queued_ran{false};
  bool first_resumed = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto job = pool->run([&] {
          started = true;
          while (!release) std::this_thread::sleep_for(1ms);
        });
        co_await std::move(job);
        first_resumed = true;
      },
      asio::detached);
  // Polling runs the coroutine until it suspends on the job, so the job has been handed to a
  // thread.
  io.poll();
  ASSERT_TRUE(eventually([&] { return started.load(); }));

  const auto start = std::chrono::steady_clock::now();
  // Shutdown returns false because the blocked job is still running once the 50ms grace is over;
  // the timing checks show it waited the grace and no longer.
  EXPECT_FALSE(pool->shutdown(50ms));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 50ms);
  EXPECT_LT(waited, 1s);

  // After the stop new work never runs and is reported as not completed.
  std::optional<std::optional<int>> late;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto job = pool->run([&] {
          queued_ran = true;
          return 1;
        });
        late = co_await std::move(job);
      },
      asio::detached);
  // This starts a coroutine whose job is submitted after the stop.
  io.poll();
  release = true;
  EXPECT_TRUE(eventually([&] { return pool->thread_count() == 0; }));
  // Once the last thread has ended, this poll delivers both completions: the first job's result
  // and the empty result of the late job.
  io.poll();
  EXPECT_FALSE(queued_ran);
  ASSERT_TRUE(late.has_value());
  EXPECT_FALSE(late->has_value());
  // A job that was already running when the stop came still resumes its awaiter.
  EXPECT_TRUE(first_resumed);
}

// The awaiting coroutine holds `alive` for as long as its frame exists.
asio::awaitable<void> await_held_job(BlockingPool& pool, std::shared_ptr<int> alive, std::atomic<bool>& started,
                                     std::atomic<bool>& release) {
  // The job blocks its pool thread until the test sets `release`.
  auto job = pool.run([&] {
    started = true;
    while (!release) std::this_thread::sleep_for(1ms);
  });
  co_await std::move(job);
  // Runs only if the coroutine resumes after the job.
  ++*alive;
}

TEST(BlockingPool, JobOutlivingTheRuntimeCompletesIntoALiveContext) {
  auto runtime = make_runtime();
  std::atomic<bool> started{false};
  std::atomic<bool> release{false};
  auto alive = std::make_shared<int>(0);
  const std::weak_ptr<int> frame = alive;
  runtime->run_until_complete([&]() -> asio::awaitable<bool> {
    auto executor = co_await asio::this_coro::executor;
    // Moving `alive` into the detached coroutine makes its frame the only owner, so `frame`
    // expires when that frame is destroyed.
    asio::co_spawn(executor, await_held_job(runtime->pool(), std::move(alive), started, release), asio::detached);
    asio::steady_timer tick(executor);
    // Polls every 1ms until the job has started, then returns, so run_until_complete ends while
    // the job still blocks.
    while (!started) {
      tick.expires_after(1ms);
      co_await tick.async_wait(asio::use_awaitable);
    }
    co_return true;
  }());
  // The pool gets no grace and the runtime ends while the job still runs.
  runtime.reset();
  release = true;
  // The job posts its completion late; the context it posts to is destroyed
  // after that by the last pool thread, with the never resumed frame in it.
  EXPECT_TRUE(eventually([&] { return frame.expired(); }));
}

TEST(BlockingPool, JobsHandedOverWhileAThreadSpinsAllRun) {
  // Short spins, so jobs arrive both while a thread spins and after it slept.
  auto runtime = make_runtime({.max_threads = 4, .idle_timeout = 10s, .spin = 20us, .max_spinning = 2});
  auto result = runtime->run_until_complete([&]() -> asio::awaitable<int> {
    int done = 0;
    for (int i = 0; i < 3000; ++i) {
      auto job = runtime->pool().run([i] { return i; });
      auto value = co_await std::move(job);
      if (value == std::optional(i)) ++done;
    }
    co_return done;
  }());
  EXPECT_EQ(result, std::optional(3000));
}

TEST(BlockingPool, ShutdownEndsASpinningThreadAtOnce) {
  // A 10s spin keeps the thread that ran the job spinning for the whole test.
  auto runtime = make_runtime({.max_threads = 4, .idle_timeout = 10s, .spin = 10s, .max_spinning = 1});
  runtime->run_until_complete([&]() -> asio::awaitable<bool> {
    auto job = runtime->pool().run([] { return 1; });
    co_return (co_await std::move(job)).has_value();
  }());
  const auto start = std::chrono::steady_clock::now();
  // Shutdown succeeds well within 4s, so it does not wait out the 10s spin.
  EXPECT_TRUE(runtime->shutdown(5s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

TEST(BlockingPool, AnIdlePoolBurnsNoCpu) {
  // The 20ms spin ends long before the 100ms sleep below; the 10s idle timeout keeps the thread
  // alive.
  auto runtime = make_runtime({.max_threads = 4, .idle_timeout = 10s, .spin = 20ms, .max_spinning = 4});
  runtime->run_until_complete([&]() -> asio::awaitable<bool> {
    auto job = runtime->pool().run([] { return 1; });
    co_return (co_await std::move(job)).has_value();
  }());
  // Past the spin the thread sleeps until work comes.
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(runtime->pool().thread_count(), 1u);
  // std::clock measures CPU time for the whole process, so a sleeping pool thread adds almost
  // nothing over the 300ms.
  const std::clock_t before = std::clock();
  std::this_thread::sleep_for(300ms);
  EXPECT_LT(static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC, 0.03);
}
