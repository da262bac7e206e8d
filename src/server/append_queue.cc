#include "server/append_queue.h"

#include <algorithm>
#include <utility>

namespace {

using SteadyClock = std::chrono::steady_clock;

// Outcomes for lines of other threads, which must be settled whatever
// happens: copying a failure's text may fail for want of memory, and the line
// then gets the failure without its text rather than stay unsettled.
std::expected<void, AuditError> copy_outcome(const std::expected<void, AuditError>& outcome) noexcept {
  try {
    return outcome;
  } catch (...) {
    return std::unexpected(AuditError{});
  }
}

std::expected<void, AuditError> failed(std::string_view reason) noexcept {
  try {
    return std::unexpected(AuditError{std::string(reason)});
  } catch (...) {
    return std::unexpected(AuditError{});
  }
}

SteadyClock::time_point earliest_deadline(const AppendQueue::Batch& batch) {
  return (*std::ranges::min_element(batch, {}, &QueuedLine::deadline))->deadline;
}

}  // namespace

std::expected<void, AuditError> AppendQueue::append(QueuedLine& line, const WriteBatch& write) {
  {
    std::unique_lock guard(mutex_);
    if (turn_taken_ && line.deadline <= SteadyClock::now()) return failed(AUDIT_LOCKED_TEXT);
    queued_.push_back(&line);
    line.in_queue = true;
    if (!wait_for_turn(guard, line)) return std::move(*line.outcome);
  }
  Batch batch;
  try {
    while (!(batch = take_batch(line)).empty()) settle_written(batch, write(batch, earliest_deadline(batch)));
  } catch (...) {
    settle(batch, failed(AUDIT_INTERRUPTED_TEXT));
    give_back_turn();
    throw;
  }
  return std::move(*line.outcome);
}

std::size_t AppendQueue::queued() const {
  std::lock_guard guard(mutex_);
  return queued_.size();
}

bool AppendQueue::wait_for_turn(std::unique_lock<std::mutex>& guard, QueuedLine& line) {
  const auto turn_or_settled = [&] { return line.outcome.has_value() || (line.in_queue && !turn_taken_); };
  if (!line.changed.wait_until(guard, line.deadline, turn_or_settled)) {
    if (line.in_queue) {
      std::erase(queued_, &line);
      line.in_queue = false;
      line.outcome = failed(AUDIT_LOCKED_TEXT);
      return false;
    }
    // A batch has taken the line: it is settled with that batch.
    line.changed.wait(guard, turn_or_settled);
  }
  if (line.outcome) return false;
  turn_taken_ = true;
  return true;
}

AppendQueue::Batch AppendQueue::take_batch(const QueuedLine& own) noexcept {
  std::lock_guard guard(mutex_);
  Batch batch;
  if (queued_.empty() || (own.outcome && own.deadline <= SteadyClock::now())) {
    pass_turn();
    return batch;
  }
  batch.swap(queued_);
  for (QueuedLine* line : batch) line->in_queue = false;
  return batch;
}

void AppendQueue::settle_written(const Batch& batch, const std::expected<void, BatchFailure>& written) {
  if (written) return settle(batch, {});
  if (!written.error().journal_locked) return settle(batch, copy_outcome(std::unexpected(written.error().error)));
  Batch requeued;
  {
    std::lock_guard guard(mutex_);
    // Room for the queue with the batch's waiting lines in front of it, made
    // before anything changes.
    requeued.reserve(batch.size() + queued_.size());
    const auto now = SteadyClock::now();
    for (QueuedLine* line : batch) {
      if (line->deadline <= now) {
        line->outcome = copy_outcome(std::unexpected(written.error().error));
        line->changed.notify_one();
      } else {
        requeued.push_back(line);
        line->in_queue = true;
      }
    }
    requeued.insert(requeued.end(), queued_.begin(), queued_.end());
    requeued.swap(queued_);
  }
}

void AppendQueue::settle(const Batch& batch, const std::expected<void, AuditError>& outcome) noexcept {
  std::lock_guard guard(mutex_);
  for (QueuedLine* line : batch) {
    line->outcome = copy_outcome(outcome);
    line->changed.notify_one();
  }
}

void AppendQueue::give_back_turn() noexcept {
  std::lock_guard guard(mutex_);
  pass_turn();
}

void AppendQueue::pass_turn() noexcept {
  turn_taken_ = false;
  // The oldest line takes the turn and writes the others with its own.
  if (!queued_.empty()) queued_.front()->changed.notify_one();
}
