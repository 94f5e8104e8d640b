/*
 * Shows the application's standard modal error box with one OK button; the exception overload
 * shows the exception's UTF-8 text.
 */
#include "ui/error_box.h"

#include <QMessageBox>
#include <exception>

namespace lumbra::ui {

void showError(const QString& text, QWidget* parent) {
  QMessageBox box(QMessageBox::Critical, kApplicationTitle, text, QMessageBox::Ok, parent);
  box.exec();
}

void showError(const std::exception& error, QWidget* parent) {
  showError(QString::fromUtf8(error.what()), parent);
}

}  // namespace lumbra::ui
