/*
 * Serializes answers onto one sink. push appends to a deque on the runtime thread and starts a
 * single detached pump coroutine if none is running. Each pass of the pump drains the whole deque
 * as one batch, builds and writes its lines on the blocking pool, then advances finished_ and
 * notifies progress. Positions are 1-based counts of pushes, so written(n) waits until finished_
 * reaches n. The first failure is kept with the position of the first answer it lost; later
 * batches are dropped unwritten but still count as finished.
 */
#include "mcp/output_queue.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace {

// Made lines held at once before they are written.
constexpr std::size_t WRITE_RUN_BYTES = 256u << 10;

struct BatchOutcome {
  std::size_t written = 0;
  std::optional<SystemError> error;
};

}  // namespace

OutputQueue::OutputQueue(asio::any_io_executor executor, BlockingPool& pool, std::shared_ptr<ByteSink> sink,
                         std::shared_ptr<AsyncEvent> progress)
    : executor_(std::move(executor)), pool_(pool), sink_(std::move(sink)), progress_(std::move(progress)) {}

std::uint64_t OutputQueue::push(Outgoing message) {
  queued_bytes_ += outgoing_size(message);
  queue_.push_back(std::move(message));
  ++pushed_;
  // pumping_ keeps one pump at a time; the pump clears it only once the deque is empty, so a push
  // made while it awaits the pool is taken by the running loop.
  if (!pumping_) {
    pumping_ = true;
    asio::co_spawn(
        executor_, [self = shared_from_this()] { return self->pump(); }, asio::detached);
  }
  return pushed_;
}

asio::awaitable<std::expected<void, SystemError>> OutputQueue::written(std::uint64_t position) {
  while (finished_ < position) co_await progress_->wait();
  // An answer fails when it is at or after the first lost position; e.g. with 3 finished, a batch
  // of 4 that writes 2 and then errs sets first_failed_ to 6, so positions 4 and 5 succeed while 6
  // and 7 fail.
  if (first_failed_ && position >= *first_failed_) co_return std::unexpected(*failure_);
  co_return std::expected<void, SystemError>{};
}

asio::awaitable<void> OutputQueue::pump() {
  while (!queue_.empty()) {
    std::vector<Outgoing> batch(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    queue_.clear();
    const std::size_t count = batch.size();
    std::size_t batch_bytes = 0;
    for (const Outgoing& message : batch) batch_bytes += outgoing_size(message);
    BatchOutcome outcome;
    if (failure_) {
      outcome.error = failure_;
    } else {
      // Lines are made on the pool thread too: a tool answer can be large.
      // They leave in runs of up to WRITE_RUN_BYTES, each in as few writes
      // as the sink takes, and each answer is let go once its line is made.
      auto write = [sink = sink_, batch = std::move(batch)]() mutable {
        BatchOutcome result;
        std::vector<std::string> run;
        std::size_t run_bytes = 0;
        for (std::size_t i = 0; i < batch.size() && !result.error; ++i) {
          run.push_back(outgoing_line(std::exchange(batch[i], Outgoing{})));
          run_bytes += run.back().size();
          // Lines gather until the run reaches WRITE_RUN_BYTES or the batch's last line is added,
          // so the final run is always written; an error stops the loop before the next line is
          // made.
          if (run_bytes < WRITE_RUN_BYTES && i + 1 < batch.size()) continue;
          const LinesWritten sent = sink->write_lines(run);
          result.written += sent.lines;
          result.error = sent.error;
          run.clear();
          run_bytes = 0;
        }
        return result;
      };
      auto writing = pool_.run(std::move(write));
      auto done = co_await std::move(writing);
      // An empty pool result counts as a cancelled write with nothing written.
      outcome = done ? *done : BatchOutcome{0, SystemError{ECANCELED}};
    }
    // Only the first error is recorded; later batches carry failure_ without moving first_failed_.
    if (outcome.error && !failure_) {
      failure_ = outcome.error;
      first_failed_ = finished_ + outcome.written + 1;
    }
    finished_ += count;
    queued_bytes_ -= batch_bytes;
    progress_->notify_all();
  }
  pumping_ = false;
}
