#include "server/append_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// What the batches wrote, and a gate that holds the first batch until the
// test opens it.
class Journal {
 public:
  std::expected<void, BatchFailure> write(const AppendQueue::Batch& batch) {
    {
      std::lock_guard guard(mutex_);
      EXPECT_FALSE(writing_) << "two batches written at once";
      writing_ = true;
    }
    if (!opened_.load()) gate_.get_future().wait();
    std::vector<std::string> lines;
    for (QueuedLine* line : batch) lines.push_back(line->make());
    std::lock_guard guard(mutex_);
    batches_.push_back(std::move(lines));
    writing_ = false;
    return {};
  }

  void open() {
    opened_ = true;
    gate_.set_value();
  }

  // Whether a batch is being written, or held at the gate.
  bool writing() {
    std::lock_guard guard(mutex_);
    return writing_;
  }

  std::vector<std::vector<std::string>> batches() {
    std::lock_guard guard(mutex_);
    return batches_;
  }

 private:
  std::mutex mutex_;
  bool writing_ = false;
  std::atomic<bool> opened_{false};
  std::promise<void> gate_;
  std::vector<std::vector<std::string>> batches_;
};

using Appended = std::future<std::expected<void, AuditError>>;

class AppendQueueTest : public ::testing::Test {
 protected:
  // Appends a line named `name` on a thread of its own.
  Appended append_later(std::string name, SteadyClock::time_point deadline = SteadyClock::now() + 60s) {
    return std::async(std::launch::async, [this, name = std::move(name), deadline] {
      QueuedLine line([name] { return name; }, deadline);
      return queue_.append(line, write_);
    });
  }

  // The line "first", whose batch is held at the journal's gate.
  Appended held_first() {
    Appended first = append_later("first");
    EXPECT_TRUE(eventually([&] { return journal_.writing(); }));
    return first;
  }

  // Waits until `count` lines wait for a batch.
  void expect_queued(std::size_t count) {
    ASSERT_TRUE(eventually([&] { return queue_.queued() == count; })) << queue_.queued();
  }

  AppendQueue queue_;
  Journal journal_;
  AppendQueue::WriteBatch write_ = [this](const AppendQueue::Batch& batch, SteadyClock::time_point) {
    return journal_.write(batch);
  };
};

}  // namespace

// Lines handed over while a batch is written wait and go in together in the
// next batch, in their order, each once; batches never overlap.
TEST_F(AppendQueueTest, LinesQueuedMeanwhileGoInTogetherInTheNextBatch) {
  Appended first = held_first();
  std::vector<Appended> others;
  for (std::size_t i = 0; i < 6; ++i) {
    // One at a time, so that the order of the queue is known.
    others.push_back(append_later("line " + std::to_string(i)));
    expect_queued(i + 1);
  }
  journal_.open();
  EXPECT_TRUE(first.get().has_value());
  for (auto& other : others) EXPECT_TRUE(other.get().has_value());
  const std::vector<std::vector<std::string>> expected{{"first"},
                                                       {"line 0", "line 1", "line 2", "line 3", "line 4", "line 5"}};
  EXPECT_EQ(journal_.batches(), expected);
}

// A line still queued when its deadline passes is given up by its own thread,
// whatever the batch in the way does; a line that may wait longer is written.
// With no wait at all, a line behind another thread's turn is given up at once.
TEST_F(AppendQueueTest, AQueuedLineIsGivenUpAtItsDeadline) {
  Appended first = held_first();
  Appended patient = append_later("patient");
  expect_queued(1);
  const auto hasty_deadline = SteadyClock::now() + 50ms;
  const auto given_up = append_later("hasty", hasty_deadline).get();
  EXPECT_GE(SteadyClock::now(), hasty_deadline);
  ASSERT_FALSE(given_up.has_value());
  EXPECT_EQ(given_up.error().text(), "audit journal unavailable: " + std::string(AUDIT_LOCKED_TEXT));

  QueuedLine at_once([] { return std::string("at once"); }, SteadyClock::now());
  const auto refused = queue_.append(at_once, write_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().reason, AUDIT_LOCKED_TEXT);
  EXPECT_EQ(queue_.queued(), 1u);

  journal_.open();
  EXPECT_TRUE(first.get().has_value());
  EXPECT_TRUE(patient.get().has_value());
  const std::vector<std::vector<std::string>> expected{{"first"}, {"patient"}};
  EXPECT_EQ(journal_.batches(), expected);
}

// The journal stays locked by another server until the batch's earliest
// deadline: the lines past their deadline are given up, the others are
// written in a later batch, still in their order.
TEST_F(AppendQueueTest, ALockedJournalGivesUpOnlyTheLinesPastTheirDeadline) {
  std::atomic<int> attempts{0};
  SteadyClock::time_point unlocked_at;  // set before the first batch is let through
  write_ = [&](const AppendQueue::Batch& batch, SteadyClock::time_point deadline) -> std::expected<void, BatchFailure> {
    if (attempts++ == 0) return journal_.write(batch);
    // Another server holds the journal until `unlocked_at`.
    if (deadline < unlocked_at) {
      std::this_thread::sleep_until(deadline);
      return std::unexpected(BatchFailure{AuditError{std::string(AUDIT_LOCKED_TEXT)}, true});
    }
    std::this_thread::sleep_until(unlocked_at);
    return journal_.write(batch);
  };
  Appended first = held_first();
  Appended late = append_later("late");
  expect_queued(1);
  const auto now = SteadyClock::now();
  unlocked_at = now + 400ms;
  Appended short_wait = append_later("short", now + 300ms);
  expect_queued(2);
  journal_.open();
  EXPECT_TRUE(first.get().has_value());
  const auto given_up = short_wait.get();
  ASSERT_FALSE(given_up.has_value());
  EXPECT_EQ(given_up.error().reason, AUDIT_LOCKED_TEXT);
  EXPECT_TRUE(late.get().has_value());
  const std::vector<std::vector<std::string>> expected{{"first"}, {"late"}};
  EXPECT_EQ(journal_.batches(), expected);
}

// A batch whose writing throws: its lines are settled as interrupted, the
// exception reaches the thread whose turn it was, and a line queued meanwhile
// takes the turn and is written.
TEST_F(AppendQueueTest, AWriteThatThrowsPassesTheTurnOn) {
  std::atomic<int> batches{0};
  std::promise<void> release_throw;
  std::shared_future<void> throw_released = release_throw.get_future().share();
  write_ = [&](const AppendQueue::Batch& batch, SteadyClock::time_point) -> std::expected<void, BatchFailure> {
    const int number = batches++;
    if (number == 0) return journal_.write(batch);
    if (number == 1) {
      throw_released.wait();
      throw std::runtime_error("lost");
    }
    return journal_.write(batch);
  };
  auto first = std::async(std::launch::async, [&] {
    QueuedLine line([] { return std::string("first"); }, SteadyClock::now() + 60s);
    EXPECT_THROW(queue_.append(line, write_), std::runtime_error);
    EXPECT_TRUE(line.outcome.has_value() && line.outcome->has_value());
  });
  ASSERT_TRUE(eventually([&] { return journal_.writing(); }));
  Appended interrupted = append_later("interrupted");
  expect_queued(1);
  journal_.open();
  ASSERT_TRUE(eventually([&] { return batches.load() == 2; }));
  Appended waiting = append_later("waiting");
  expect_queued(1);
  release_throw.set_value();
  const auto lost = interrupted.get();
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().reason, AUDIT_INTERRUPTED_TEXT);
  first.get();
  // Woken to take the turn, long before its own deadline.
  EXPECT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(waiting.get().has_value());
  const std::vector<std::vector<std::string>> expected{{"first"}, {"waiting"}};
  EXPECT_EQ(journal_.batches(), expected);
}

// A thread serves the lines queued behind its own only until its own deadline:
// one that may not wait at all (the runtime thread's last resort) writes its
// own line and hands the turn on, and the line behind it is written by its own
// thread.
TEST_F(AppendQueueTest, AThreadPastItsDeadlineHandsTheTurnOn) {
  std::atomic<int> batches{0};
  std::promise<void> release_second;
  std::shared_future<void> second_released = release_second.get_future().share();
  write_ = [&](const AppendQueue::Batch& batch, SteadyClock::time_point) -> std::expected<void, BatchFailure> {
    if (batches++ == 1) second_released.wait();
    return journal_.write(batch);
  };
  Appended at_once = append_later("at once", SteadyClock::now());
  ASSERT_TRUE(eventually([&] { return journal_.writing(); }));
  Appended patient = append_later("patient");
  expect_queued(1);
  journal_.open();
  // The second batch is held: the first thread must not be the one holding it.
  EXPECT_EQ(at_once.wait_for(10s), std::future_status::ready);
  release_second.set_value();
  EXPECT_TRUE(at_once.get().has_value());
  EXPECT_TRUE(patient.get().has_value());
  const std::vector<std::vector<std::string>> expected{{"at once"}, {"patient"}};
  EXPECT_EQ(journal_.batches(), expected);
}
