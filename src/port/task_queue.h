#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace lumbra::port {

using Task = std::function<void()>;

// How core code hands work to the thread that owns the state it touches (the UI thread): the
// owner supplies a PostFn. The app posts through Qt's event loop, lumbra-cli and tests through a
// TaskQueue.
using PostFn = std::function<void(Task)>;

// A queue of tasks that other threads post and one thread runs, in the order posted.
// Thread-safe.
class TaskQueue {
 public:
  void post(Task task);
  PostFn poster();  // a PostFn that posts here; valid while the queue lives

  // Runs the tasks queued now and returns how many ran; does not wait.
  int runPending();

  // Waits up to timeoutMs for a task (or for stop()), then runs all queued tasks. Returns
  // how many ran.
  int runFor(int timeoutMs);

  // Runs tasks until pred() holds, or until timeoutMs have passed; returns pred().
  bool runUntil(const std::function<bool()>& pred, int timeoutMs);

  // Wakes a thread waiting in runFor; later waits return at once.
  void stop();
  bool stopped() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Task> tasks_;
  bool stopped_ = false;
};

}  // namespace lumbra::port
