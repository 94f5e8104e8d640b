/*
 * Paints the fixed pictures of the settings window and the message windows, each into a new canvas
 * of its own size. Every public function follows the same order: make the canvas, begin smooth
 * painting with beginSmooth, draw panels, paths and captions, then return the image. drawPanel
 * gives the settings and message backgrounds the same bordered panel. Captions are placed against
 * the control rectangles defined at the top, so that text lines up with where the window's
 * controls lie.
 */
#include "window_pictures.h"

#include <QPainter>

#include "painting.h"

namespace lumbra::assets {

namespace {

// Where the settings window's controls lie; the captions are painted beside them.
constexpr int kCaptionLeft = 19;
// Only the top of this rectangle is used here: the folder caption's baseline sits 8 above it, at
// 52.
constexpr QRectF kFolderLabel(19, 60, 300, 13);
// The check box's vertical centre, 93 + 17/2 = 101.5, is where the "Always on Top" caption is
// centred.
constexpr QRectF kCheckBox(19, 93, 153, 17);
constexpr QRectF kNameField(112, 135, 209, 21);

// The message windows' text area, which lies on the speech bubble.
constexpr QRectF kTextArea(24, 15, 305, 146);

void drawCaption(QPainter& painter, double left, double baseline, const QString& text) {
  painter.setPen(Qt::white);
  painter.drawText(QPointF(left, baseline), text);
}

// The baseline that centres a line of the painter's font vertically on `centreY`.
double centredBaseline(const QPainter& painter, double centreY) {
  const QFontMetricsF metrics(painter.font());
  // Adds half of ascent minus descent to the centre. With an ascent of 12 and a descent of 3, the
  // baseline for the check box caption is 101.5 + 4.5 = 106.
  return centreY + (metrics.ascent() - metrics.descent()) / 2;
}

// A panel with rounded corners and a yellow border `borderWidth` wide, filling `size`; the
// corners outside it stay transparent.
void drawPanel(QPainter& painter, QSizeF size, double radius, double borderWidth) {
  const double half = borderWidth / 2;
  // A stroke is centred on its path, so insetting by half the width keeps the whole border on the
  // canvas. A width of 2 on 340 x 250 gives the outline (1, 1, 338, 248).
  const QRectF outline(half, half, size.width() - borderWidth, size.height() - borderWidth);
  painter.setPen(QPen(kBorderYellow, borderWidth));
  painter.setBrush(kPanelGrey);
  painter.drawPath(roundedRect(outline, radius));
}

}  // namespace

QImage paintSettingsBackground() {
  QImage image = newCanvas(340, 250);
  QPainter painter;
  beginSmooth(painter, image);
  drawPanel(painter, image.size(), 12, 2);

  painter.setFont(pictureFont(16, true));
  drawCaption(painter, kCaptionLeft, 22, QStringLiteral("Settings"));
  painter.setPen(QPen(kBorderYellow, 1.4));
  painter.drawLine(QPointF(14, 29.5), QPointF(268, 29.5));

  painter.setFont(pictureFont(12, false));
  drawCaption(painter, kCaptionLeft, kFolderLabel.top() - 8, QStringLiteral("Save files to:"));
  drawCaption(painter, 40, centredBaseline(painter, kCheckBox.center().y()),
              QStringLiteral("Always on Top"));
  drawCaption(painter, kCaptionLeft, centredBaseline(painter, kNameField.center().y()),
              QStringLiteral("Login:"));

  painter.setPen(QPen(QColor(40, 40, 40), 1));
  painter.setBrush(Qt::white);
  // The white box grows outward from the name field: (112, 135, 209, 21) becomes (107.5, 131.5,
  // 218, 28).
  painter.drawPath(roundedRect(kNameField.adjusted(-4.5, -3.5, 4.5, 3.5), 6));
  return image;
}

QImage paintSettingsClose() {
  QImage image = newCanvas(24, 23);
  QPainter painter;
  beginSmooth(painter, image);
  // The half-pixel origin puts the 1-pixel stroke on pixel centres, and the 23 x 22 square then
  // fits inside the 24 x 23 canvas.
  const QRectF square(0.5, 0.5, 23, 22);
  painter.setPen(QPen(QColor(105, 105, 105), 1));
  painter.setBrush(verticalGradient(square, QColor(52, 52, 52), QColor(30, 30, 30)));
  painter.drawPath(roundedRect(square, 5));
  painter.setPen(QPen(kCloseRed, 2.6, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(7.5, 7), QPointF(16.5, 16));
  painter.drawLine(QPointF(16.5, 7), QPointF(7.5, 16));
  return image;
}

QImage paintSettingsFolder() {
  QImage image = newCanvas(25, 24);
  QPainter painter;
  beginSmooth(painter, image);
  const QColor outline(150, 96, 0);
  const QPen pen(outline, 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);

  // The back with its tab.
  QPainterPath back;
  back.moveTo(1.5, 20.5);
  back.lineTo(1.5, 5.5);
  back.quadTo(1.5, 3.5, 3.5, 3.5);
  back.lineTo(8.5, 3.5);
  back.lineTo(10.5, 6);
  back.lineTo(21.5, 6);
  back.quadTo(23.5, 6, 23.5, 8);
  back.lineTo(23.5, 20.5);
  back.closeSubpath();
  painter.setPen(pen);
  painter.setBrush(
      verticalGradient(back.boundingRect(), QColor(240, 184, 30), QColor(214, 146, 0)));
  painter.drawPath(back);

  // The front flap, a little lower and lighter.
  QPainterPath front;
  front.moveTo(1.5, 21.5);
  front.lineTo(3.2, 10.5);
  front.quadTo(3.5, 9.5, 4.5, 9.5);
  front.lineTo(23.0, 9.5);
  front.quadTo(24.2, 9.5, 23.9, 10.6);
  front.lineTo(22.0, 20.5);
  front.quadTo(21.7, 21.5, 20.7, 21.5);
  front.closeSubpath();
  painter.setBrush(
      verticalGradient(front.boundingRect(), QColor(255, 236, 120), QColor(255, 204, 40)));
  painter.drawPath(front);
  return image;
}

QImage paintMessageBackground() {
  QImage image = newCanvas(350, 230);
  QPainter painter;
  beginSmooth(painter, image);
  drawPanel(painter, image.size(), 16, 1.5);

  // The speech bubble around the text area, its tail at the lower left pointing down.
  const QRectF bubbleRect = kTextArea.adjusted(-11, -8, 9, 7);
  QPainterPath bubble = roundedRect(bubbleRect, 14);
  QPainterPath tail;
  const double bottom = bubbleRect.bottom();
  // The bubble's bottom is 15 + 146 + 7 = 168. The tail starts 4 above it, so the tail overlaps
  // the bubble and the union has no seam.
  tail.moveTo(46, bottom - 4);
  tail.lineTo(46, bottom);
  tail.cubicTo(46, bottom + 8, 40, bottom + 14, 30, bottom + 19);
  tail.cubicTo(48, bottom + 17, 62, bottom + 10, 72, bottom);
  tail.lineTo(72, bottom - 4);
  tail.closeSubpath();
  bubble = bubble.united(tail);

  // A soft shadow under the bubble lifts it off the panel.
  QImage shadow = newCanvas(350, 230);
  {
    QPainter shadowPainter;
    beginSmooth(shadowPainter, shadow);
    shadowPainter.setPen(Qt::NoPen);
    shadowPainter.setBrush(QColor(0, 0, 0, 120));
    // The shadow shape is the bubble moved 2 pixels down, so it shows mostly below the bubble.
    shadowPainter.drawPath(bubble.translated(0, 2));
  }
  // drawPanel's 1.5-wide border runs along (0.75, 0.75, 348.5, 228.5), so its inner edge lies on
  // this clip rectangle. The shadow can therefore spread over the panel but not over the border.
  painter.setClipPath(roundedRect(QRectF(1.5, 1.5, 347, 227), 15));
  drawGlow(painter, shadow, 2.5, 1);
  // Clipping is turned off before the bubble is drawn, so only the shadow is confined.
  painter.setClipping(false);

  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  // The bubble is filled after the shadow so that it covers the shadow's core, leaving only the
  // offset edge visible.
  painter.drawPath(bubble);
  return image;
}

QImage paintMessageButton(QSize size, const QString& word, const QColor& colour) {
  QImage image = newCanvas(size.width(), size.height());
  QPainter painter;
  beginSmooth(painter, image);
  // The half-pixel inset keeps the 1-pixel outline inside a canvas of any requested size.
  const QRectF outline = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(QColor(24, 24, 24), 1));
  painter.setBrush(verticalGradient(outline, QColor(62, 62, 62), QColor(36, 36, 36)));
  painter.drawPath(roundedRect(outline, 9));
  // A thin light edge along the top, as on a raised key.
  painter.setPen(QPen(QColor(255, 255, 255, 40), 1));
  painter.setBrush(Qt::NoBrush);
  // The highlight follows the outline 1 pixel inside it, with a radius 1 smaller than the
  // outline's 9.
  painter.drawPath(roundedRect(outline.adjusted(1, 1, -1, -1), 8));

  painter.setFont(pictureFont(17, true));
  painter.setPen(colour);
  // The word is centred in the button's outline and lifted half a pixel.
  painter.drawText(QRectF(outline).translated(0, -0.5), Qt::AlignCenter, word);
  return image;
}

}  // namespace lumbra::assets
