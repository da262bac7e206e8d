/*
 * Tests the runtime's spinning event loop, whose spin length is the second argument to
 * Runtime::create. One test checks that timers still fire during a spin far longer than the test;
 * the other measures the loop thread's CPU time across a timer wait to check that the loop sleeps
 * after the spin.
 */
#include "runtime/spinning_loop.h"

#include <gtest/gtest.h>
#include <time.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "runtime/runtime.h"

using namespace std::chrono_literals;

namespace {

// Reads the CPU time of the calling thread, which inside run_until_complete is the loop's own
// thread.
std::chrono::nanoseconds thread_cpu_time() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

TEST(SpinningLoop, TimersFireWhileTheThreadSpins) {
  // A spin far longer than the test: the timer is only seen if the spinning
  // thread looks at the reactor as it goes.
  auto runtime = Runtime::create({}, std::chrono::microseconds(10s));
  ASSERT_TRUE(runtime.has_value());
  auto waited = (*runtime)->run_until_complete([&]() -> asio::awaitable<std::chrono::nanoseconds> {
    // The timer is armed only after a pool job's completion has come back through the loop.
    auto job = (*runtime)->pool().run([] { return 1; });
    co_await std::move(job);
    const auto start = std::chrono::steady_clock::now();
    co_await sleep_for(10ms);
    co_return std::chrono::steady_clock::now() - start;
  }());
  ASSERT_TRUE(waited.has_value());
  // Two seconds is far below the 10s spin, so a pass means the timer fired during the spin.
  EXPECT_LT(*waited, 2s);
}

TEST(SpinningLoop, SleepsOnceTheSpinIsOver) {
  auto runtime = Runtime::create({}, std::chrono::microseconds(20ms));
  ASSERT_TRUE(runtime.has_value());
  auto used = (*runtime)->run_until_complete([&]() -> asio::awaitable<std::chrono::nanoseconds> {
    const auto before = thread_cpu_time();
    // Across a 400ms wait, the limit of 150ms of CPU allows the 20ms spin but not spinning for the
    // whole wait.
    co_await sleep_for(400ms);
    co_return thread_cpu_time() - before;
  }());
  ASSERT_TRUE(used.has_value());
  // The spin, then nothing until the timer fires.
  EXPECT_LT(*used, 150ms);
}
