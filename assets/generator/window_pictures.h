#pragma once

// The pictures of the settings window and of the compose and message windows.

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>

namespace lumbra::assets {

// Settings window.
QImage paintSettingsBackground();  // 340 x 250: the panel with its captions and the name box
QImage paintSettingsClose();       // 24 x 23: a dark rounded square with a red cross
QImage paintSettingsFolder();      // 25 x 24: a yellow folder

// Compose and message windows.
QImage paintMessageBackground();  // 350 x 230: the panel holding a white speech bubble

// A message window's button: a dark grey rounded rectangle bearing `word` in `colour`.
QImage paintMessageButton(QSize size, const QString& word, const QColor& colour);

inline const QColor kCloseRed(240, 64, 56);
inline const QColor kSendBlue(76, 160, 255);

}  // namespace lumbra::assets
