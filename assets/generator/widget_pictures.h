#pragma once

// The pictures of the widget window and its tray icon.

#include <QImage>
#include <QPoint>
#include <vector>

namespace lumbra::assets {

// The busy animation: 45 frames of 4 centiseconds (40 ms), looping.
inline constexpr int kBusyFrameCount = 45;
inline constexpr int kBusyFrameDelayCentiseconds = 4;

// Where the busy animation lies on the face: the animation sits at 8,12 in the widget window,
// the face at 0,2.
inline constexpr QPoint kBusyOffsetOnFace(8, 10);

// The icon's sizes: the tray's 16 and the sizes of the hicolor theme used for the window icon
// and the desktop menu entry.
inline constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

QImage paintFace();          // 70 x 64: a dark grey disc with a glowing yellow rim
QImage paintHideArrow();     // 14 x 7: a small orange triangle pointing down
QImage paintSendPicture();   // 28 x 27: two person silhouettes, one blue, one green
QImage paintCancel();        // 128 x 128: a rounded orange square with a white X
QImage paintIcon(int size);  // size x size: a dark disc, a yellow rim, an orange arrow up

// The frames of the busy animation, 60 x 44 each: a yellow dot circling on a dark grey disc.
// Pixels are either fully transparent or opaque: the disc's anti-aliased edge is blended into
// `face` (as it lies under the animation), because a GIF knows only one transparent colour.
std::vector<QImage> paintBusyFrames(const QImage& face);

}  // namespace lumbra::assets
