#pragma once
// A wake-up for coroutines on one executor: waiters re-check their condition
// after every notification. Only used from the executor's own thread.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

class AsyncEvent {
 public:
  explicit AsyncEvent(const asio::any_io_executor& executor)
      : timer_(executor, asio::steady_timer::time_point::max()) {}

  // Resumes at the next notification (or when the executor shuts down).
  asio::awaitable<void> wait() {
    asio::error_code ignored;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }

  // The timer never expires: cancelling it is what wakes every waiter, and
  // later waits still block because the expiry stays in the far future.
  void notify_all() { timer_.cancel(); }

 private:
  asio::steady_timer timer_;
};
