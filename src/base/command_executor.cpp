#include "base/command_executor.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/log.h"

namespace orvelle::base {

unsigned usable_processors() {
  const unsigned machine = std::max(1u, std::thread::hardware_concurrency());
  // The mask is sized for the machine's count; the kernel refuses one too small for its own.
  const size_t bits = std::max<size_t>(machine, CPU_SETSIZE);
  cpu_set_t* mask = CPU_ALLOC(bits);
  if (mask == nullptr) return machine;
  const size_t bytes = CPU_ALLOC_SIZE(bits);
  CPU_ZERO_S(bytes, mask);
  unsigned usable = machine;
  if (::sched_getaffinity(0, bytes, mask) == 0) {
    usable = static_cast<unsigned>(std::max(1, CPU_COUNT_S(bytes, mask)));
  }
  CPU_FREE(mask);
  return usable;
}
namespace {
constexpr std::string_view kTarget = "app_lib::commands";
}  // namespace

// Owned jointly by the executor and every worker, so a worker ending after the executor's last
// wait still finds the lock it ends under.
struct CommandExecutor::Shared {
  explicit Shared(Options o) : options(o) {}

  const Options options;
  std::mutex mutex;
  std::condition_variable work;     // a task was queued, or shutdown began
  std::condition_variable stopped;  // a worker ended
  std::deque<std::function<void()>> queue;
  size_t threads = 0;
  size_t idle = 0;
  bool stopping = false;
  uint64_t next_id = 0;
  std::unordered_map<uint64_t, std::thread> running;
  std::vector<std::thread> finished;  // ended workers still to be joined

  static void run_worker(const std::shared_ptr<Shared>& self, uint64_t id);
};

namespace {

void run_task(std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& error) {
    logger(kTarget)->error("Command task failed: {}", error.what());
  } catch (...) {
    logger(kTarget)->error("Command task failed with an unknown exception");
  }
}

void join_all(std::vector<std::thread>& threads) {
  for (auto& thread : threads) {
    if (thread.joinable()) thread.join();
  }
  threads.clear();
}

}  // namespace

void CommandExecutor::Shared::run_worker(const std::shared_ptr<Shared>& self, uint64_t id) {
  std::unique_lock lock(self->mutex);
  while (true) {
    // Checked before every start: once shutdown began, nothing queued starts.
    if (!self->stopping && !self->queue.empty()) {
      std::function<void()> task = std::move(self->queue.front());
      self->queue.pop_front();
      lock.unlock();
      run_task(task);
      task = nullptr;  // captured state is released outside the lock
      lock.lock();
      continue;
    }
    if (self->stopping || self->idle >= self->options.max_idle) break;
    ++self->idle;
    const bool has_work = self->work.wait_for(
        lock, self->options.idle_timeout, [&] { return !self->queue.empty() || self->stopping; });
    --self->idle;
    if (!has_work) break;  // idle too long
  }
  --self->threads;
  if (auto handle = self->running.extract(id); !handle.empty()) {
    self->finished.push_back(std::move(handle.mapped()));
  }
  self->stopped.notify_all();
}

CommandExecutor::CommandExecutor() : CommandExecutor(Options{}) {}

CommandExecutor::CommandExecutor(Options options) : shared_(std::make_shared<Shared>(options)) {}

CommandExecutor::~CommandExecutor() {
  shutdown();
  (void)wait_until_stopped(std::chrono::steady_clock::time_point::max());
}

size_t CommandExecutor::shutdown() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    dropped.swap(shared_->queue);
    shared_->work.notify_all();
  }
  if (!dropped.empty()) {
    logger(kTarget)->warn("Dropped {} queued command task(s) at shutdown", dropped.size());
  }
  return dropped.size();
}

bool CommandExecutor::wait_until_stopped(std::chrono::steady_clock::time_point deadline) {
  std::vector<std::thread> to_join;
  bool all_ended = false;
  {
    std::unique_lock lock(shared_->mutex);
    auto none_left = [&] { return shared_->threads == 0; };
    if (deadline == std::chrono::steady_clock::time_point::max()) {
      shared_->stopped.wait(lock, none_left);
    } else {
      shared_->stopped.wait_until(lock, deadline, none_left);
    }
    all_ended = none_left();
    to_join.swap(shared_->finished);
  }
  join_all(to_join);
  return all_ended;
}

void CommandExecutor::spawn(std::function<void()> task) {
  if (!task) return;
  std::vector<std::thread> to_join;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopping) {
      logger(kTarget)->warn("Dropped a command task: the executor is shutting down");
      return;
    }
    shared_->queue.push_back(std::move(task));
    to_join.swap(shared_->finished);
    // Every queued task needs its own idle worker; otherwise start one while under the cap.
    if (shared_->idle >= shared_->queue.size()) {
      shared_->work.notify_one();
    } else if (shared_->threads < shared_->options.max_threads) {
      const uint64_t id = shared_->next_id++;
      try {
        shared_->running.emplace(id, std::thread(&Shared::run_worker, shared_, id));
        ++shared_->threads;
      } catch (const std::system_error& error) {
        // The task stays queued for the next worker that frees up.
        logger(kTarget)->error("Could not start a command thread: {}", error.what());
        if (shared_->idle > 0) shared_->work.notify_one();
      }
    }
  }
  join_all(to_join);
}

size_t CommandExecutor::thread_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->threads;
}

size_t CommandExecutor::idle_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->idle;
}

}  // namespace orvelle::base
