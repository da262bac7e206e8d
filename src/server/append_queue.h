#pragma once
// The appends of one server to its journal, combined. The thread that finds no
// append in progress takes the turn and writes the lines queued by then as one
// batch, then the lines queued meanwhile, until none is left or its own
// deadline has passed; the threads of the other lines sleep until their line
// is settled. So a burst of calls
// shares one lock and one write of the journal, and the turn does not pass
// from thread to thread through a wake-up each, which left the journal idle
// while the next thread woke.
//
// A line waits at most until its deadline for a batch to take it; once taken,
// it is settled with its batch. Everything is guarded by one std::mutex, with
// a condition variable per waiting line, which ThreadSanitizer follows.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/server_error.h"

// Why a batch was not written.
struct BatchFailure {
  AuditError error;
  // The journal stayed locked by another append until the batch's deadline.
  bool journal_locked = false;
};

inline constexpr std::string_view AUDIT_LOCKED_TEXT = "the journal stayed locked by another append";
// Whether the lines of a batch whose writing threw reached the journal is not known.
inline constexpr std::string_view AUDIT_INTERRUPTED_TEXT = "the append was interrupted";

struct QueuedLine {
  QueuedLine(std::function<std::string()> make_line, std::chrono::steady_clock::time_point line_deadline)
      : make(std::move(make_line)), deadline(line_deadline) {}

  // Makes the whole line when its batch is written, so that a ts read there
  // follows the order of the lines.
  const std::function<std::string()> make;
  const std::chrono::steady_clock::time_point deadline;
  // Set once, under the queue's lock, by the thread that settles the line.
  std::optional<std::expected<void, AuditError>> outcome;
  bool in_queue = false;
  // Woken, under the queue's lock, when the line is settled or may take the
  // turn. A waking thread that leaves at once makes the line go: it is never
  // touched after the lock is let go.
  std::condition_variable changed;
};

class AppendQueue {
 public:
  using Batch = std::vector<QueuedLine*>;
  // Writes the batch's lines in their order, waiting for the journal until
  // the deadline, the earliest of the lines'.
  using WriteBatch =
      std::function<std::expected<void, BatchFailure>(const Batch&, std::chrono::steady_clock::time_point deadline)>;

  // Queues the line and, when no other thread has the turn, takes it: the
  // line's own batch and the later ones are then written here through
  // `write` before the turn is passed on (see take_batch). Returns the line's outcome. A line
  // whose deadline has already passed while another thread has the turn is
  // given up at once, without queueing.
  //
  // Should `write` throw, its batch is settled as interrupted, the turn passes
  // to a thread still waiting, and the exception goes on to the caller.
  std::expected<void, AuditError> append(QueuedLine& line, const WriteBatch& write);

  // Lines waiting for a batch to take them.
  std::size_t queued() const;

 private:
  // True when this thread has the turn; false once the line is settled, by
  // another thread or here at its deadline.
  bool wait_for_turn(std::unique_lock<std::mutex>& guard, QueuedLine& line);
  // The lines queued, in order. An empty batch, with the turn passed on, when
  // none is left or when the thread's own line is settled and its deadline
  // has passed: a thread serves the lines of others only as long as it may
  // wait itself, and one that may not wait (the runtime thread's last resort)
  // writes its own line alone.
  Batch take_batch(const QueuedLine& own) noexcept;
  // A written batch settles every line. A batch the journal stayed locked for
  // settles the lines whose deadline has passed and puts the others back at
  // the front of the queue, in their order. Any other failure settles every
  // line with it.
  void settle_written(const Batch& batch, const std::expected<void, BatchFailure>& written);
  // Settles every line of the batch and wakes their threads, which may then
  // let their lines go.
  void settle(const Batch& batch, const std::expected<void, AuditError>& outcome) noexcept;
  void give_back_turn() noexcept;
  // Under the lock: no thread has the turn; the oldest queued line, if any, is
  // woken to take it.
  void pass_turn() noexcept;

  mutable std::mutex mutex_;
  Batch queued_;
  bool turn_taken_ = false;
};
