#pragma once

#include <QObject>
#include <QPointer>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QMessageBox;

namespace lumbra::ui {

// The message boxes of outgoing workers. A worker asks from its own thread; the box opens on the
// UI thread without blocking the rest of the program, and the worker waits until the user has
// closed it. Closing the owner (the program ending) releases every waiting worker.
class WorkerBoxes {
 public:
  WorkerBoxes();
  ~WorkerBoxes();  // closes the open boxes and releases their workers
  WorkerBoxes(const WorkerBoxes&) = delete;
  WorkerBoxes& operator=(const WorkerBoxes&) = delete;

  // Call on a worker thread: shows text in a box titled "Lumbra" with one OK button and returns
  // when it has been closed.
  void show(const std::string& text);

  // Closes the open boxes and releases every worker waiting for one, now and from now on.
  void closeAll();

  // The boxes open now (tests close them).
  std::vector<QMessageBox*> openBoxes() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace lumbra::ui
