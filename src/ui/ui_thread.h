#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include "port/task_queue.h"

namespace lumbra::ui {

// Hands work from any thread to the UI thread's event loop, in the order posted.
inline port::PostFn uiThreadPoster() {
  return [](port::Task task) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
  };
}

}  // namespace lumbra::ui
