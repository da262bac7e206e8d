#pragma once
// Races the stop signals against a session. Each time the race wakes it looks,
// in this order, at SIGTERM, at SIGINT, at SIGHUP and at the session, so a
// signal wins over a session that ended at the same moment and SIGTERM wins
// over SIGINT, which wins over SIGHUP.
//
// When the race is over the session is left where it stands: the owner stops
// the runtime, so it is never resumed.
#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <variant>

#include "runtime/async_event.h"
#include "runtime/signal_watch.h"

template <typename T>
asio::awaitable<std::variant<StopSignal, T>> race_with_signals(SignalWatch& watch, asio::awaitable<T> session) {
  struct Race {
    explicit Race(const asio::any_io_executor& executor) : wake(executor) {}
    AsyncEvent wake;
    std::optional<T> outcome;
    std::exception_ptr failure;
    bool over = false;
  };
  const auto executor = co_await asio::this_coro::executor;
  auto race = std::make_shared<Race>(executor);

  asio::co_spawn(executor, std::move(session), [race](std::exception_ptr failure, T outcome) {
    if (failure)
      race->failure = failure;
    else
      race->outcome.emplace(std::move(outcome));
    race->wake.notify_all();
  });
  asio::co_spawn(
      executor,
      [](SignalWatch& watch, std::shared_ptr<Race> race) -> asio::awaitable<void> {
        while (!race->over) {
          co_await watch.next_delivery();
          race->wake.notify_all();
        }
      }(watch, race),
      [](std::exception_ptr) {});

  for (;;) {
    std::optional<std::variant<StopSignal, T>> result;
    if (auto signal = watch.pending()) {
      result.emplace(*signal);
    } else if (race->failure) {
      race->over = true;
      watch.cancel();
      std::rethrow_exception(race->failure);
    } else if (race->outcome) {
      result.emplace(std::in_place_index<1>, std::move(*race->outcome));
    }
    if (result) {
      race->over = true;
      watch.cancel();
      co_return std::move(*result);
    }
    co_await race->wake.wait();
  }
}
