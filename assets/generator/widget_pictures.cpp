/*
 * Paints the widget's pictures: the round face with its glowing rim, the hide arrow, the
 * two-person send picture, the cancel button, the icon at any size, and the busy animation. Rims
 * get their glow from a separately drawn layer that is blurred and drawn underneath.
 * paintBusyFrames takes the face as input. Each frame is the busy disc composited over the part of
 * the face at kBusyOffsetOnFace, so the face must be painted first.
 */
#include "widget_pictures.h"

#include <QPainter>
#include <QRadialGradient>
#include <cmath>
#include <numbers>

#include "painting.h"

namespace lumbra::assets {

namespace {

constexpr QPointF kFaceCentre(35, 32);
constexpr double kFaceRimRadius = 26.6;

// The face's centre as seen from the busy animation's top left corner.
constexpr QPointF kBusyCentre(kFaceCentre.x() - kBusyOffsetOnFace.x(),
                              kFaceCentre.y() - kBusyOffsetOnFace.y());
constexpr double kBusyDiscRadius = 21.6;
constexpr double kBusyOrbitRadius = 12.5;

QLinearGradient orangeGradient(const QRectF& rect) {
  return verticalGradient(rect, kOrangeLight, kOrangeDark);
}

// A person: a round head above rounded shoulders cut off at the picture's bottom.
QPainterPath personPath(QPointF head, double headRadius, const QRectF& body) {
  QPainterPath shoulders;
  // The rounded rectangle is twice the body's height, so intersecting it with the body keeps only
  // its rounded top: shoulders cut flat at the picture's bottom.
  shoulders.addRoundedRect(body.adjusted(0, 0, 0, body.height()), body.width() * 0.45,
                           body.height() * 0.9);
  QPainterPath cut;
  cut.addRect(body);
  QPainterPath person = shoulders.intersected(cut);
  person.addEllipse(head, headRadius, headRadius);
  // simplified merges head and shoulders into one outline, so the stroke does not cross where they
  // overlap.
  return person.simplified();
}

void drawPerson(QPainter& painter, const QPainterPath& person, const QColor& light,
                const QColor& dark) {
  const QRectF bounds = person.boundingRect();
  // The outline is stroked first and filled over, so the fill hides the inner half of the 2.2 pen.
  // This leaves about 1.1 pixels of outline outside the shape.
  painter.setPen(QPen(QColor(16, 16, 16, 230), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(person);
  painter.setPen(Qt::NoPen);
  painter.setBrush(verticalGradient(bounds, light, dark));
  painter.drawPath(person);
}

}  // namespace

QImage paintFace() {
  QImage image = newCanvas(70, 64);
  QImage rim = newCanvas(70, 64);
  {
    // The scope ends this painter on rim before rim is blurred below.
    QPainter painter;
    beginSmooth(painter, rim);
    painter.setPen(QPen(kGlowYellow, 3.4));
    painter.drawEllipse(kFaceCentre, kFaceRimRadius, kFaceRimRadius);
  }
  QPainter painter;
  beginSmooth(painter, image);
  // The glow goes down first, and the disc drawn next covers its inner part, so it shows mainly
  // outside the rim.
  drawGlow(painter, rim, 1.6, 2);

  QRadialGradient disc(kFaceCentre, kFaceRimRadius);
  disc.setColorAt(0.0, kFaceGreyCentre);
  disc.setColorAt(0.8, kBusyGrey);
  disc.setColorAt(1.0, kFaceGreyEdge);
  painter.setPen(Qt::NoPen);
  painter.setBrush(disc);
  painter.drawEllipse(kFaceCentre, kFaceRimRadius, kFaceRimRadius);

  // A faint sheen on the upper half, as on a glass dome.
  QRadialGradient sheen(QPointF(kFaceCentre.x(), kFaceCentre.y() - 14), 22);
  sheen.setColorAt(0, QColor(255, 255, 255, 30));
  sheen.setColorAt(1, QColor(255, 255, 255, 0));
  painter.setBrush(sheen);
  painter.drawEllipse(kFaceCentre, kFaceRimRadius - 2, kFaceRimRadius - 2);

  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor(0, 0, 0, 110), 1.0));
  // Three rings are drawn: a dark line just inside the rim, the yellow rim, then a thin pale line
  // along the rim's middle.
  painter.drawEllipse(kFaceCentre, kFaceRimRadius - 1.7, kFaceRimRadius - 1.7);
  painter.setPen(QPen(kRimYellow, 2.2));
  painter.drawEllipse(kFaceCentre, kFaceRimRadius, kFaceRimRadius);
  painter.setPen(QPen(QColor(255, 250, 200, 150), 0.8));
  painter.drawEllipse(kFaceCentre, kFaceRimRadius, kFaceRimRadius);
  return image;
}

QImage paintHideArrow() {
  QImage image = newCanvas(14, 7);
  QPainter painter;
  beginSmooth(painter, image);
  QPainterPath triangle;
  triangle.moveTo(1.0, 0.9);
  triangle.lineTo(13.0, 0.9);
  triangle.lineTo(7.0, 6.4);
  triangle.closeSubpath();
  const QRectF bounds(0, 0, 14, 7);
  painter.setPen(
      QPen(QBrush(orangeGradient(bounds)), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(orangeGradient(bounds));
  painter.drawPath(triangle);
  return image;
}

QImage paintSendPicture() {
  QImage image = newCanvas(28, 27);
  QPainter painter;
  beginSmooth(painter, image);
  const QPainterPath back = personPath({10.5, 7.2}, 4.6, QRectF(2.2, 13.4, 16.6, 13.6));
  const QPainterPath front = personPath({18.2, 11.4}, 5.0, QRectF(9.2, 18.2, 17.8, 8.8));
  drawPerson(painter, back, QColor(128, 230, 112), QColor(34, 158, 58));
  drawPerson(painter, front, QColor(120, 190, 255), QColor(28, 104, 226));
  return image;
}

QImage paintCancel() {
  QImage image = newCanvas(128, 128);
  QPainter painter;
  beginSmooth(painter, image);
  const QRectF square(4, 4, 120, 120);
  painter.setPen(QPen(QColor(190, 74, 0), 4));
  painter.setBrush(orangeGradient(square));
  painter.drawPath(roundedRect(square, 28));

  // A soft gloss over the upper half.
  QPainterPath gloss = roundedRect(square.adjusted(8, 7, -8, -62), 20);
  painter.setPen(Qt::NoPen);
  painter.setBrush(
      verticalGradient(gloss.boundingRect(), QColor(255, 255, 255, 90), QColor(255, 255, 255, 0)));
  painter.drawPath(gloss);

  QPen cross(Qt::white, 17, Qt::SolidLine, Qt::RoundCap);
  painter.setPen(cross);
  painter.drawLine(QPointF(42, 42), QPointF(86, 86));
  painter.drawLine(QPointF(86, 42), QPointF(42, 86));
  return image;
}

QImage paintIcon(int size) {
  QImage image = newCanvas(size, size);
  // A unit is one pixel of the 16 x 16 design; at size 32 a unit is 2 pixels.
  const double unit = size / 16.0;
  const QPointF centre(8 * unit, 8 * unit);
  const bool large = size >= 32;  // room for a glow and an outline
  const double rimWidth = large ? size * 0.05 : size * 0.09;
  // At size 16 the rim is 1.44 and the radius 8 - 0.72 - 0.25 = 7.03. At size 64 the rim is 3.2
  // and the radius 32 - 1.6 - 2.88 = 27.52, which leaves a margin for the glow.
  const double radius = size / 2.0 - rimWidth / 2 - (large ? size * 0.045 : 0.25);

  QPainter painter;
  if (large) {
    QImage rim = newCanvas(size, size);
    beginSmooth(painter, rim);
    painter.setPen(QPen(kGlowYellow, rimWidth * 1.6));
    painter.drawEllipse(centre, radius, radius);
    // One QPainter serves both canvases, so it must end on rim before it begins on image.
    painter.end();
    beginSmooth(painter, image);
    drawGlow(painter, rim, size * 0.025, 1);
  } else {
    beginSmooth(painter, image);
  }

  QRadialGradient disc(centre, radius);
  disc.setColorAt(0.0, kFaceGreyCentre);
  disc.setColorAt(1.0, kFaceGreyEdge);
  painter.setPen(QPen(kRimYellow, rimWidth));
  painter.setBrush(disc);
  painter.drawEllipse(centre, radius, radius);

  // The arrow up: a wide head over a short shaft, on whole pixels at 16 x 16.
  QPainterPath arrow;
  arrow.moveTo(8 * unit, 2.6 * unit);
  arrow.lineTo(12.6 * unit, 7.6 * unit);
  arrow.lineTo(10 * unit, 7.6 * unit);
  arrow.lineTo(10 * unit, 12.4 * unit);
  arrow.lineTo(6 * unit, 12.4 * unit);
  arrow.lineTo(6 * unit, 7.6 * unit);
  arrow.lineTo(3.4 * unit, 7.6 * unit);
  arrow.closeSubpath();
  const QRectF bounds = arrow.boundingRect();
  if (large) {
    painter.setPen(
        QPen(QColor(120, 48, 0), size * 0.02, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  } else {
    // Icons below 32 get the arrow filled without an outline.
    painter.setPen(Qt::NoPen);
  }
  painter.setBrush(orangeGradient(bounds));
  painter.drawPath(arrow);
  return image;
}

std::vector<QImage> paintBusyFrames(const QImage& face) {
  // Cuts the 60 x 44 part of the face that the animation covers, so each frame carries the face
  // under the disc's edge.
  const QImage under = face.copy(QRect(kBusyOffsetOnFace, QSize(60, 44)))
                           .convertToFormat(QImage::Format_ARGB32_Premultiplied);
  std::vector<QImage> frames;
  for (int frame = 0; frame < kBusyFrameCount; ++frame) {
    auto dotAt = [&](double step) {
      // Clockwise from the top.
      const double angle = 2 * std::numbers::pi * step / kBusyFrameCount;
      return QPointF(kBusyCentre.x() + kBusyOrbitRadius * std::sin(angle),
                     kBusyCentre.y() - kBusyOrbitRadius * std::cos(angle));
    };
    QImage dot = newCanvas(60, 44);
    QPainter painter;
    beginSmooth(painter, dot);
    painter.setPen(Qt::NoPen);
    // A comet's tail fading over the last quarter turn.
    constexpr int kTrail = 22;
    for (int i = kTrail; i >= 1; --i) {
      // For i = 1, fade is 22/23, about 0.96, giving alpha about 0.46 and radius about 3.1. For i
      // = 22, fade is 1/23, giving alpha about 0.001 and radius about 0.9. Blobs are drawn from
      // faintest to strongest, so the nearer ones sit on top.
      const double fade = 1.0 - static_cast<double>(i) / (kTrail + 1);
      QColor colour = kGlowYellow;
      colour.setAlphaF(0.5 * fade * fade);
      painter.setBrush(colour);
      const double radius = 0.8 + 2.4 * fade;
      // The blobs are half a frame apart and reach 11 frames behind the dot.
      painter.drawEllipse(dotAt(frame - i * 0.5), radius, radius);
    }
    painter.setBrush(kRimYellow);
    painter.drawEllipse(dotAt(frame), 3.4, 3.4);
    painter.setBrush(QColor(255, 252, 220));
    painter.drawEllipse(dotAt(frame), 1.5, 1.5);
    painter.end();

    QImage disc = newCanvas(60, 44);
    beginSmooth(painter, disc);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kBusyGrey);
    painter.drawEllipse(kBusyCentre, kBusyDiscRadius, kBusyDiscRadius);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(64, 64, 64), 1.0));
    painter.drawEllipse(kBusyCentre, kBusyOrbitRadius, kBusyOrbitRadius);
    // The dot's glow goes over the grey disc, then the sharp dot over that. Glow outside the disc
    // is cleared by the mask below.
    drawGlow(painter, dot, 2.2, 2);
    painter.drawImage(0, 0, dot);
    painter.end();

    // Opaque where the disc is, its edge blended over the face; fully transparent elsewhere.
    QImage result = under.copy();
    beginSmooth(painter, result);
    painter.drawImage(0, 0, disc);
    painter.end();
    for (int y = 0; y < 44; ++y) {
      auto* out = reinterpret_cast<QRgb*>(result.scanLine(y));
      const auto* coverage = reinterpret_cast<const QRgb*>(disc.constScanLine(y));
      for (int x = 0; x < 60; ++x) {
        // Where the disc has no coverage, the pixel becomes fully transparent. Elsewhere alpha is
        // forced to 255 and the premultiplied colour is kept as it is, so frames hold only alpha 0
        // or 255, matching the GIF's single transparent index.
        out[x] = qAlpha(coverage[x]) == 0 ? qRgba(0, 0, 0, 0) : (out[x] | 0xff000000u);
      }
    }
    // Frames are returned as straight ARGB32.
    frames.push_back(result.convertToFormat(QImage::Format_ARGB32));
  }
  return frames;
}

}  // namespace lumbra::assets
