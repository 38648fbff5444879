/*
 * Runs posted jobs on a fixed set of threads sharing one State. post queues a job and wakes a
 * worker, which runs it with the mutex released; shutdown closes the queue, waits for it to drain,
 * then joins or detaches the threads. Once set, stopping stays set, and workers leave only when
 * the queue is empty.
 */
#include "mcp/stdio/worker_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace orvelle::mcp {

struct WorkerPool::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<std::function<void()>> jobs;
  size_t running = 0;
  bool stopping = false;
  std::vector<std::thread> threads;
};

namespace {

// Each thread holds the state, so threads left behind at shutdown never touch freed memory.
void work(const std::shared_ptr<WorkerPool::State>& state);

}  // namespace

WorkerPool::WorkerPool(std::shared_ptr<State> state) : state_(std::move(state)) {}

Result<std::unique_ptr<WorkerPool>> WorkerPool::start(size_t threads) {
  auto state = std::make_shared<State>();
  try {
    for (size_t i = 0; i < threads; ++i) state->threads.emplace_back([state] { work(state); });
  } catch (const std::system_error& e) {
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->stopping = true;
    }
    state->wake.notify_all();
    // Threads already started must be joined before returning, since destroying a joinable
    // std::thread terminates the process.
    for (std::thread& t : state->threads) t.join();
    return make_error(e.what());
  }
  return std::unique_ptr<WorkerPool>(new WorkerPool(std::move(state)));
}

WorkerPool::~WorkerPool() {
  // shutdown clears the thread list, so nothing is left to do after an explicit call.
  if (!state_->threads.empty()) shutdown(std::chrono::milliseconds(0));
}

void WorkerPool::post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // The job is dropped here without the caller being told.
    if (state_->stopping) return;
    state_->jobs.push_back(std::move(job));
  }
  state_->wake.notify_one();
}

bool WorkerPool::shutdown(std::chrono::milliseconds grace) {
  bool drained;
  {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->stopping = true;
    state_->wake.notify_all();
    // A grace of 0 still tests the condition, so an idle pool counts as drained.
    drained = state_->idle.wait_for(lock, grace,
                                    [&] { return state_->jobs.empty() && state_->running == 0; });
  }
  for (std::thread& t : state_->threads) {
    if (drained) {
      t.join();
    } else {
      // Detached workers go on taking queued jobs for as long as the process lives.
      t.detach();
    }
  }
  state_->threads.clear();
  return drained;
}

namespace {

void work(const std::shared_ptr<WorkerPool::State>& state) {
  std::unique_lock<std::mutex> lock(state->mutex);
  while (true) {
    state->wake.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
    if (state->jobs.empty()) {
      state->idle.notify_all();
      return;
    }
    std::function<void()> job = std::move(state->jobs.front());
    state->jobs.pop_front();
    ++state->running;
    lock.unlock();
    job();
    // Destroys the captures outside the lock and before running drops, so a drained pool holds
    // none of them.
    job = nullptr;
    lock.lock();
    --state->running;
    if (state->jobs.empty() && state->running == 0) state->idle.notify_all();
  }
}

}  // namespace

}  // namespace orvelle::mcp
