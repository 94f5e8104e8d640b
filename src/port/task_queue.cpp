/*
 * A mutex-guarded deque that producer threads fill through post and one thread drains. Each run
 * swaps the whole deque out under the lock and runs that batch unlocked, so a task may post
 * further tasks without deadlock; those run in the next batch.
 */
#include "port/task_queue.h"

#include <chrono>

namespace lumbra::port {

void TaskQueue::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // Every waiter is woken, whether it waits in runFor or in runUntil.
  changed_.notify_all();
}

PostFn TaskQueue::poster() {
  return [this](Task task) { post(std::move(task)); };
}

int TaskQueue::runPending() {
  std::deque<Task> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(tasks_);
  }
  for (auto& task : batch) task();
  return static_cast<int>(batch.size());
}

int TaskQueue::runFor(int timeoutMs) {
  {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [&] { return !tasks_.empty() || stopped_; });
  }
  return runPending();
}

bool TaskQueue::runUntil(const std::function<bool()>& pred, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  runPending();
  while (!pred()) {
    {
      std::unique_lock lock(mutex_);
      // Only a new task wakes this wait, not stop(); at the deadline the predicate is checked one
      // last time.
      if (!changed_.wait_until(lock, deadline, [&] { return !tasks_.empty(); })) return pred();
    }
    runPending();
  }
  return true;
}

void TaskQueue::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

bool TaskQueue::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

}  // namespace lumbra::port
