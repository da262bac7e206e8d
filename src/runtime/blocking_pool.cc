#include "runtime/blocking_pool.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "runtime/cpu_pause.h"

struct BlockingPool::State {
  State(PoolSettings s, std::shared_ptr<void> target) : settings(s), completion_target(std::move(target)) {}

  const PoolSettings settings;
  // Released with the last pool thread, after its last completion was posted.
  const std::shared_ptr<void> completion_target;
  std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable thread_ended;
  std::deque<Job> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;      // sleeping on work_ready
  std::size_t spinning = 0;  // looking for work without the lock
  bool closed = false;
  // What spinning threads watch: whether the queue holds a job or the pool
  // has closed. Written under the mutex.
  std::atomic<bool> wanted{false};
  // Jobs that have run to their end, their completions posted.
  std::atomic<std::uint64_t> jobs_finished{0};
};

namespace {

bool has_work(const BlockingPool::State& state) { return !state.queue.empty() || state.closed; }

void update_wanted(BlockingPool::State& state) { state.wanted.store(has_work(state), std::memory_order_release); }

// Waits at most the spin time for a job or the close, without the lock.
void spin_for_work(const BlockingPool::State& state) {
  constexpr int CHECKS_PER_CLOCK_READ = 32;
  const auto deadline = std::chrono::steady_clock::now() + state.settings.spin;
  for (;;) {
    for (int i = 0; i < CHECKS_PER_CLOCK_READ; ++i) {
      if (state.wanted.load(std::memory_order_acquire)) return;
      cpu_pause();
    }
    if (std::chrono::steady_clock::now() >= deadline) return;
  }
}

void worker_main(std::shared_ptr<BlockingPool::State> state);

// What it takes for a thread to come for the job at the head of the queue.
// A spinning thread sees the job by itself, and a thread woken but not yet
// back under the lock looks at the queue before it sleeps again; otherwise an
// idle thread is woken or a new one started. Whoever takes the job calls the
// next taker the same way, so a burst of jobs costs the thread that queues
// them one wake-up at most, and threads join only as fast as jobs are taken.
enum class TakerCall { None, Wake, Start };

// Under the lock. A thread to start is counted at once, so that nobody else
// starts one for the same job.
TakerCall plan_taker(BlockingPool::State& state) {
  if (state.spinning > 0) return TakerCall::None;
  if (state.idle > 0) return TakerCall::Wake;
  // At the cap a busy thread takes the job once it is done.
  if (state.threads >= state.settings.max_threads) return TakerCall::None;
  ++state.threads;
  return TakerCall::Start;
}

// Without the lock, so that the thread woken or started does not find it held
// by the caller during the system call.
void call_taker(const std::shared_ptr<BlockingPool::State>& state, TakerCall call) {
  if (call == TakerCall::Wake) state->work_ready.notify_one();
  if (call != TakerCall::Start) return;
  try {
    std::thread(worker_main, state).detach();
    return;
  } catch (const std::system_error&) {
  }
  // No new thread: a busy thread takes the jobs later; without any thread they
  // can never run.
  std::deque<BlockingPool::Job> lost;
  {
    std::lock_guard lock(state->mutex);
    --state->threads;
    state->thread_ended.notify_all();
    if (state->threads == 0) {
      lost.swap(state->queue);
      update_wanted(*state);
    }
  }
  for (BlockingPool::Job& job : lost) job(false);
}

void worker_main(std::shared_ptr<BlockingPool::State> state) {
  std::unique_lock lock(state->mutex);
  bool may_spin = false;
  for (;;) {
    if (!state->queue.empty()) {
      BlockingPool::Job job = std::move(state->queue.front());
      state->queue.pop_front();
      update_wanted(*state);
      const TakerCall next = state->queue.empty() ? TakerCall::None : plan_taker(*state);
      lock.unlock();
      call_taker(state, next);
      job(true);
      job = nullptr;  // release what the job holds before taking the lock again
      state->jobs_finished.fetch_add(1, std::memory_order_release);
      lock.lock();
      may_spin = true;
      continue;
    }
    if (state->closed) break;
    if (may_spin && state->spinning < state->settings.max_spinning) {
      // Counted as spinning until the lock is taken again, so a job queued
      // meanwhile is either seen here or woken for.
      may_spin = false;
      ++state->spinning;
      lock.unlock();
      spin_for_work(*state);
      lock.lock();
      --state->spinning;
      continue;
    }
    ++state->idle;
    const bool woken = state->work_ready.wait_for(lock, state->settings.idle_timeout, [&] { return has_work(*state); });
    --state->idle;
    if (!woken) break;
  }
  --state->threads;
  state->thread_ended.notify_all();
}

}  // namespace

BlockingPool::BlockingPool(PoolSettings settings, std::shared_ptr<void> completion_target)
    : state_(std::make_shared<State>(settings, std::move(completion_target))) {}

BlockingPool::~BlockingPool() { shutdown(std::chrono::milliseconds(0)); }

void BlockingPool::submit(Job job) {
  std::unique_lock lock(state_->mutex);
  if (state_->closed) {
    lock.unlock();
    job(false);
    return;
  }
  const bool was_empty = state_->queue.empty();
  state_->queue.push_back(std::move(job));
  update_wanted(*state_);
  // Behind another job, the thread taking that one calls a taker for this.
  const TakerCall call = was_empty ? plan_taker(*state_) : TakerCall::None;
  lock.unlock();
  call_taker(state_, call);
}

bool BlockingPool::shutdown(std::chrono::milliseconds grace) {
  std::deque<Job> dropped;
  bool all_ended;
  {
    std::unique_lock lock(state_->mutex);
    state_->closed = true;
    dropped.swap(state_->queue);
    update_wanted(*state_);
    state_->work_ready.notify_all();
    all_ended = state_->thread_ended.wait_for(lock, grace, [&] { return state_->threads == 0; });
  }
  // Dropped jobs are destroyed here, outside the lock, without ever running.
  return all_ended;
}

std::uint64_t BlockingPool::jobs_finished() const { return state_->jobs_finished.load(std::memory_order_acquire); }

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}
