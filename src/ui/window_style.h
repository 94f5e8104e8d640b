#pragma once

#include <QFont>

namespace lumbra::ui {

// The program's fonts, by character height in pixels. Tahoma and Verdana are rarely installed on
// Linux; the fallbacks keep the same proportions.
inline QFont fontWithPixelHeight(const QStringList& families, int pixels) {
  QFont font;
  font.setFamilies(families);
  font.setPixelSize(pixels);
  return font;
}

inline QFont tahoma11() {
  return fontWithPixelHeight({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")}, 11);
}

inline QFont verdana(int pixels) {
  return fontWithPixelHeight({QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans")}, pixels);
}

}  // namespace lumbra::ui
