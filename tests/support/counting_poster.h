#pragma once

#include <algorithm>
#include <mutex>

#include "port/task_queue.h"

namespace lumbra::testing {

// Posts onto a task queue and keeps count of how many posted tasks wait there at once, to
// show that a producer never floods the owner's queue.
class CountingPoster {
 public:
  explicit CountingPoster(port::TaskQueue& queue) : queue_(queue) {}

  port::PostFn poster() {
    return [this](port::Task task) {
      {
        std::lock_guard lock(mutex_);
        most_ = std::max(most_, ++waiting_);
      }
      queue_.post([this, task = std::move(task)] {
        {
          std::lock_guard lock(mutex_);
          --waiting_;
        }
        task();
      });
    };
  }

  // The most tasks that ever waited at once.
  int mostWaiting() const {
    std::lock_guard lock(mutex_);
    return most_;
  }

 private:
  port::TaskQueue& queue_;
  mutable std::mutex mutex_;
  int waiting_ = 0;
  int most_ = 0;
};

}  // namespace lumbra::testing
