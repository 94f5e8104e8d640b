#pragma once

// A minimal GIF89a writer for looping animations (Qt reads GIF but cannot write it).
//
// All frames share one global palette of at most 255 colours, built by median cut over the
// frames' opaque pixels; index 255 is the transparent colour. A pixel with alpha below 128 is
// transparent, every other pixel is taken as opaque. Each frame covers the whole picture, is
// compressed with LZW and is left in place until the next one ("do not dispose"). The
// NETSCAPE2.0 extension makes the animation loop forever.

#include <QByteArray>
#include <QImage>
#include <vector>

namespace lumbra::assets {

// REQUIRES: `frames` is not empty and all frames have the same size.
QByteArray encodeAnimatedGif(const std::vector<QImage>& frames, int delayCentiseconds);

}  // namespace lumbra::assets
