#pragma once

// Shared means of the picture generator: canvases with per-pixel alpha, the house colours,
// the font, and a soft glow. Everything is drawn anti-aliased on ARGB32 premultiplied images.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace lumbra::assets {

// Colours shared by several pictures.
inline const QColor kPanelGrey(70, 70, 70);       // settings and message panels
inline const QColor kBorderYellow(255, 247, 37);  // panel borders
inline const QColor kRimYellow(255, 226, 48);     // the face's rim and the busy dot
inline const QColor kGlowYellow(255, 196, 20);    // the glow around rims and the dot
inline const QColor kOrangeLight(255, 172, 48);   // orange pictures, top of the gradient
inline const QColor kOrangeDark(236, 106, 0);     // orange pictures, bottom of the gradient
inline const QColor kBusyGrey(51, 51, 51);        // the busy animation's background
inline const QColor kFaceGreyCentre(60, 60, 60);  // the face's disc, centre ...
inline const QColor kFaceGreyEdge(36, 36, 36);    // ... and edge

// A fully transparent canvas of the given size.
QImage newCanvas(int width, int height);

// A painter on `image` with anti-aliasing and smooth transforms on.
void beginSmooth(QPainter& painter, QImage& image);

// The font of every word on the pictures: DejaVu Sans, present on every Debian desktop with Qt.
QFont pictureFont(int pixelSize, bool bold);

// A copy of `image` blurred with a Gaussian of the given standard deviation (pixels). The kernel
// is cut at three deviations, so pixels farther than that from anything drawn stay fully
// transparent.
QImage blurred(const QImage& image, double sigma);

// Draws `layer` blurred by `sigma` onto `painter` `strength` times over (1 to 3 give a soft to a
// strong glow).
void drawGlow(QPainter& painter, const QImage& layer, double sigma, int strength);

// A vertical linear gradient over `rect` from `top` to `bottom`.
QLinearGradient verticalGradient(const QRectF& rect, const QColor& top, const QColor& bottom);

// A rounded rectangle whose corners are `radius` round.
QPainterPath roundedRect(const QRectF& rect, double radius);

}  // namespace lumbra::assets
