/*
 * Tests race_with_signals, which runs a session coroutine against a SignalWatch and returns either
 * the session's int or the StopSignal that arrived first. Each test gets a fresh runtime and a
 * watch started on that runtime's io executor. The sessions wait on a timer and can raise signals
 * themselves, so a test can set signals and a session end to happen in a chosen order.
 */
#include "runtime/signal_race.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <asio/steady_timer.hpp>

#include "runtime/runtime.h"

using namespace std::chrono_literals;

namespace {

using Outcome = std::variant<StopSignal, int>;

struct SignalRaceTest : testing::Test {
  void SetUp() override {
    auto made = Runtime::create();
    ASSERT_TRUE(made.has_value());
    runtime = std::move(*made);
    auto started = SignalWatch::start(runtime->io().get_executor());
    ASSERT_TRUE(started.has_value());
    watch = std::move(*started);
  }

  // A session that ends after `delay` with `value`, raising `signals` first.
  static asio::awaitable<int> session(std::chrono::milliseconds delay, int value, std::vector<int> signals) {
    // The timer runs on the same executor as the race, so the signal handling and the session end
    // take turns on one loop.
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
    // Signals are raised after the timer and before the value is returned, so they arrive while
    // the race is still running.
    for (int signal : signals) ::raise(signal);
    co_return value;
  }

  std::optional<Outcome> race(asio::awaitable<int> session) {
    return runtime->run_until_complete(race_with_signals(*watch, std::move(session)));
  }

  std::unique_ptr<Runtime> runtime;
  std::unique_ptr<SignalWatch> watch;
};

}  // namespace

TEST_F(SignalRaceTest, SessionEndWithoutSignal) { EXPECT_EQ(race(session(1ms, 7, {})), std::optional<Outcome>(7)); }

TEST_F(SignalRaceTest, SignalEndsAWaitingSession) {
  // The timer fires at 10ms on the runtime's io, long before the 10s session would end, so SIGINT
  // decides the race.
  asio::steady_timer raiser(runtime->io(), 10ms);
  raiser.async_wait([](asio::error_code) { ::raise(SIGINT); });
  EXPECT_EQ(race(session(10s, 7, {})), std::optional<Outcome>(StopSignal::Int));
  EXPECT_EQ(stop_signal_name(StopSignal::Int), "SIGINT");
}

TEST_F(SignalRaceTest, SigtermBeatsSigintAndBothBeatTheSession) {
  // Both signals arrive and the session ends before the race looks again.
  EXPECT_EQ(race(session(1ms, 7, {SIGINT, SIGTERM})), std::optional<Outcome>(StopSignal::Term));
  EXPECT_EQ(stop_signal_name(StopSignal::Term), "SIGTERM");
}

TEST_F(SignalRaceTest, SignalsBeforeAWatchStartsAreForgotten) {
  ::raise(SIGTERM);
  auto restarted = SignalWatch::start(runtime->io().get_executor());
  ASSERT_TRUE(restarted.has_value());
  watch = std::move(*restarted);
  EXPECT_EQ(race(session(1ms, 3, {})), std::optional<Outcome>(3));
}

TEST_F(SignalRaceTest, LaterSignalsNeverEndTheProcess) {
  EXPECT_EQ(race(session(1ms, 1, {SIGINT})), std::optional<Outcome>(StopSignal::Int));
  // Destroying the watch ends its handling; the signals raised after it must still not end the
  // process.
  watch.reset();
  // The default action would end the test binary here.
  ::raise(SIGINT);
  ::raise(SIGTERM);
  SUCCEED();
}
