#pragma once

// The windows as they will look, put together from the pictures at the places where the
// windows show them, with sample texts where the windows draw their own controls. For the
// contact sheet only.

#include <QImage>
#include <vector>

namespace lumbra::assets {

struct Pictures {
  QImage face, hideArrow, send, cancel;
  std::vector<QImage> busyFrames;
  QImage settingsBackground, settingsClose, settingsFolder;
  QImage messageBackground, messageClose, messageSend;
};

QImage previewWidget(const Pictures& pictures, int busyFrame);  // busyFrame < 0: idle
QImage previewWidgetWithPanel(const Pictures& pictures);
QImage previewSettingsWindow(const Pictures& pictures);
QImage previewMessageWindow(const Pictures& pictures);

}  // namespace lumbra::assets
