#include "runtime/blocking_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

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
  std::size_t idle = 0;
  bool closed = false;
};

namespace {

void worker_main(std::shared_ptr<BlockingPool::State> state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    if (!state->queue.empty()) {
      BlockingPool::Job job = std::move(state->queue.front());
      state->queue.pop_front();
      lock.unlock();
      job(true);
      job = nullptr;  // release what the job holds before taking the lock again
      lock.lock();
      continue;
    }
    if (state->closed) break;
    ++state->idle;
    const bool woken = state->work_ready.wait_for(lock, state->settings.idle_timeout,
                                                  [&] { return !state->queue.empty() || state->closed; });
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
  state_->queue.push_back(std::move(job));
  if (state_->queue.size() <= state_->idle || state_->threads >= state_->settings.max_threads) {
    state_->work_ready.notify_one();
    return;
  }
  try {
    std::thread(worker_main, state_).detach();
    ++state_->threads;
  } catch (const std::system_error&) {
    // No new thread: a busy thread takes the job later; without any thread
    // the job can never run.
    if (state_->threads == 0) {
      Job lost = std::move(state_->queue.back());
      state_->queue.pop_back();
      lock.unlock();
      lost(false);
    }
  }
}

bool BlockingPool::shutdown(std::chrono::milliseconds grace) {
  std::deque<Job> dropped;
  bool all_ended;
  {
    std::unique_lock lock(state_->mutex);
    state_->closed = true;
    dropped.swap(state_->queue);
    state_->work_ready.notify_all();
    all_ended = state_->thread_ended.wait_for(lock, grace, [&] { return state_->threads == 0; });
  }
  // Dropped jobs are destroyed here, outside the lock, without ever running.
  return all_ended;
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}
