#pragma once
// The stop signals. SIGTERM, SIGINT and SIGHUP only set a flag and wake the runtime;
// once registered they never again end the process by their default action,
// so a second signal during the stop changes nothing.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "base/system_error.h"

enum class StopSignal { Term, Int, Hup };

// "SIGTERM", "SIGINT" or "SIGHUP".
std::string_view stop_signal_name(StopSignal signal);

class SignalWatch {
 public:
  // Registers SIGTERM, then SIGINT, then SIGHUP (unless SIGHUP is inherited
  // as ignored), and forgets deliveries from before.
  static std::expected<std::unique_ptr<SignalWatch>, SystemError> start(const asio::any_io_executor& executor);

  // The signal that has arrived, looked at in the order of registration.
  std::optional<StopSignal> pending() const;

  // Resumes after a delivery (possibly one already seen) or after `cancel`.
  asio::awaitable<void> next_delivery();
  void cancel();

 private:
  explicit SignalWatch(asio::posix::stream_descriptor wake) : wake_(std::move(wake)) {}

  asio::posix::stream_descriptor wake_;
};
