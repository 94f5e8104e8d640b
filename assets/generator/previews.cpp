/*
 * Composes mock-ups of the program's windows from the painted pictures, for the contact sheet.
 * Each function draws pictures at fixed pixel offsets on a transparent canvas. Where the real
 * window would draw its own controls, it adds sample text or a hand-drawn check box.
 * previewWidgetWithPanel starts from previewWidget's image and adds the panel below it.
 */
#include "previews.h"

#include <QPainter>

#include "painting.h"

namespace lumbra::assets {

QImage previewWidget(const Pictures& pictures, int busyFrame) {
  QImage window = newCanvas(77, 65);
  QPainter painter(&window);
  painter.drawImage(0, 2, pictures.face);
  painter.drawImage(52, 8, pictures.hideArrow);
  // A negative frame means idle. at() throws std::out_of_range for a frame beyond the animation.
  if (busyFrame >= 0) painter.drawImage(8, 12, pictures.busyFrames.at(busyFrame));
  painter.drawImage(42, 39, pictures.send);
  return window;
}

QImage previewWidgetWithPanel(const Pictures& pictures) {
  constexpr int kRows = 2;
  // The canvas is 177 x 127: the widget at the top, kRows text rows of 16 pixels starting at y 65,
  // and a 25-pixel cancel picture at y 102.
  QImage window = newCanvas(177, 95 + 16 * kRows);
  QPainter painter(&window);
  painter.drawImage(0, 0, previewWidget(pictures, 9));
  // The hide arrow is drawn a second time, at y 56 just above the panel.
  painter.drawImage(0, 56, pictures.hideArrow);
  painter.fillRect(QRect(0, 65, 177, 16 * kRows), Qt::white);
  painter.setFont(pictureFont(11, false));
  painter.setPen(Qt::black);
  painter.drawText(QPointF(3, 76), QStringLiteral("holiday/IMG_0042.jpg 37%"));
  painter.drawText(QPointF(3, 92), QStringLiteral("Delivered"));
  // cancel is scaled from its own size to 25 x 25 here, so smooth scaling is turned on for it.
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRect(0, 70 + 16 * kRows, 25, 25), pictures.cancel);
  return window;
}

QImage previewSettingsWindow(const Pictures& pictures) {
  QImage window = newCanvas(343, 257);
  QPainter painter(&window);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
  painter.drawImage(0, 0, pictures.settingsBackground);
  painter.drawImage(305, 3, pictures.settingsClose);
  painter.drawImage(274, 32, pictures.settingsFolder);
  painter.setFont(pictureFont(11, false));
  painter.setPen(Qt::white);
  painter.drawText(QRect(19, 60, 250, 13), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("/home/anna/Lumbra"));
  // The check box's square, as a window style might draw it.
  painter.setPen(QPen(QColor(30, 30, 30), 1));
  painter.setBrush(Qt::white);
  // Half-pixel coordinates put the 1-pixel outline on pixel centres.
  painter.drawRect(QRectF(21.5, 95.5, 13, 13));
  painter.setPen(QPen(Qt::black, 2));
  painter.drawPolyline(QPolygonF({{24.5, 102}, {27.5, 105}, {32, 98.5}}));
  painter.setPen(Qt::black);
  painter.drawText(QRect(114, 135, 205, 21), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Anna"));
  return window;
}

QImage previewMessageWindow(const Pictures& pictures) {
  QImage window = newCanvas(350, 230);
  QPainter painter(&window);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
  painter.drawImage(0, 0, pictures.messageBackground);
  painter.drawImage(111, 185, pictures.messageSend);
  painter.drawImage(220, 185, pictures.messageClose);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(13);
  painter.setFont(font);
  painter.setPen(QColor(128, 128, 128));
  // Text wraps inside the 290 x 140 box. The double newline leaves a blank line after the first
  // line.
  painter.drawText(QRect(26, 17, 290, 140), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                   QStringLiteral("Message from Anna:\n\nThe photos from Sunday are in the "
                                  "holiday folder.\n "));
  return window;
}

}  // namespace lumbra::assets
