#pragma once

#include <QLabel>

namespace lumbra::ui {

// A picture control: shows a pixmap at a fixed place and size and reports what the pointer does
// to it. A click is a left press and release over the picture; pressed() comes with every press
// of any button (it starts window moves).
class Picture : public QLabel {
  Q_OBJECT

 public:
  Picture(const QString& resource, const QRect& geometry, QWidget* parent);
  Picture(const QPixmap& pixmap, const QRect& geometry, QWidget* parent);

 signals:
  void clicked();
  void pressed(Qt::MouseButton button);
  void entered();
  void left();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool leftPressed_ = false;
};

}  // namespace lumbra::ui
