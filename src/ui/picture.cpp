/*
 * A QLabel that shows a scaled pixmap in a fixed rectangle and turns raw mouse events into
 * pressed, clicked, entered and left signals; a click needs a left press and then a left release
 * still inside the picture.
 */
#include "ui/picture.h"

#include <QMouseEvent>

namespace lumbra::ui {

Picture::Picture(const QString& resource, const QRect& geometry, QWidget* parent)
    : Picture(QPixmap(resource), geometry, parent) {}

Picture::Picture(const QPixmap& pixmap, const QRect& geometry, QWidget* parent) : QLabel(parent) {
  setGeometry(geometry);
  setPixmap(pixmap);
  setScaledContents(true);
  setAttribute(Qt::WA_TranslucentBackground);
}

void Picture::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) leftPressed_ = true;
  emit pressed(event->button());
  event->accept();
}

void Picture::mouseReleaseEvent(QMouseEvent* event) {
  // Cleared on every release, so a release with no left press before it never counts as a click.
  bool wasPressed = leftPressed_ && event->button() == Qt::LeftButton;
  leftPressed_ = false;
  if (wasPressed && rect().contains(event->position().toPoint())) emit clicked();
  event->accept();
}

void Picture::enterEvent(QEnterEvent* event) {
  emit entered();
  QLabel::enterEvent(event);
}

void Picture::leaveEvent(QEvent* event) {
  emit left();
  QLabel::leaveEvent(event);
}

}  // namespace lumbra::ui
