#pragma once
// The one writer of standard output. Answers are queued on the runtime thread
// and written on a pool thread, one whole line after the other, so lines never
// interleave. After a failed write the rest is dropped.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>

#include "base/system_error.h"
#include "mcp/byte_stream.h"
#include "mcp/rpc_error.h"
#include "runtime/async_event.h"
#include "runtime/blocking_pool.h"

class OutputQueue : public std::enable_shared_from_this<OutputQueue> {
 public:
  // `progress` is notified whenever queued answers have been written or dropped.
  OutputQueue(asio::any_io_executor executor, BlockingPool& pool, std::shared_ptr<ByteSink> sink,
              std::shared_ptr<AsyncEvent> progress);

  // Queues one answer and returns its position, counted from 1.
  std::uint64_t push(Outgoing message);

  // Waits until the answer at `position` has left; its write error otherwise.
  asio::awaitable<std::expected<void, SystemError>> written(std::uint64_t position);

  // Answers queued and not yet written or dropped, and about their size.
  std::uint64_t queued() const { return pushed_ - finished_; }
  std::size_t queued_bytes() const { return queued_bytes_; }
  const std::optional<SystemError>& failure() const { return failure_; }

 private:
  asio::awaitable<void> pump();

  asio::any_io_executor executor_;
  BlockingPool& pool_;
  std::shared_ptr<ByteSink> sink_;
  std::shared_ptr<AsyncEvent> progress_;
  std::deque<Outgoing> queue_;
  std::size_t queued_bytes_ = 0;
  std::uint64_t pushed_ = 0;
  std::uint64_t finished_ = 0;
  std::optional<std::uint64_t> first_failed_;
  std::optional<SystemError> failure_;
  bool pumping_ = false;
};
