/*
 * Shows a worker thread's warning text in a non-modal box on the UI thread and blocks that worker
 * until the box is finished or closeAll releases all waiters. Each posted lambda holds the state
 * through a shared_ptr, so a lambda that runs after this object is gone still finds its mutex and
 * flag.
 */
#include "ui/worker_boxes.h"

#include <QCoreApplication>
#include <QMessageBox>

#include "ui/error_box.h"

namespace lumbra::ui {

struct WorkerBoxes::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool closing = false;
  std::vector<QPointer<QMessageBox>> open;  // UI thread only
};

WorkerBoxes::WorkerBoxes() : state_(std::make_shared<State>()) {}

WorkerBoxes::~WorkerBoxes() { closeAll(); }

void WorkerBoxes::closeAll() {
  {
    std::lock_guard lock(state_->mutex);
    // Set under the lock so that both waiting workers and lambdas not yet run see it; a box posted
    // after this point is never created.
    state_->closing = true;
  }
  state_->changed.notify_all();
  for (const QPointer<QMessageBox>& box : state_->open) {
    if (box) box->deleteLater();
  }
}

void WorkerBoxes::show(const std::string& text) {
  auto done = std::make_shared<bool>(false);
  std::shared_ptr<State> state = state_;
  auto finish = [state, done] {
    {
      std::lock_guard lock(state->mutex);
      *done = true;
    }
    state->changed.notify_all();
  };
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [state, finish, text = QString::fromStdString(text)] {
        bool closing;
        {
          std::lock_guard lock(state->mutex);
          closing = state->closing;
        }
        if (closing) return finish();
        auto* box = new QMessageBox(QMessageBox::Warning, kApplicationTitle, text, QMessageBox::Ok);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // Finishing the box sets this call's done flag and wakes its waiting worker.
        QObject::connect(box, &QMessageBox::finished, box, finish);
        state->open.push_back(box);
        box->setWindowModality(Qt::NonModal);  // only its worker waits
        box->show();
      },
      Qt::QueuedConnection);
  std::unique_lock lock(state->mutex);
  state->changed.wait(lock, [&] { return *done || state->closing; });
}

std::vector<QMessageBox*> WorkerBoxes::openBoxes() const {
  std::vector<QMessageBox*> boxes;
  // Entries whose box was already deleted read as null and are skipped.
  for (const QPointer<QMessageBox>& box : state_->open) {
    if (box && box->isVisible()) boxes.push_back(box);
  }
  return boxes;
}

}  // namespace lumbra::ui
