// Lumbra, the desktop program.

#include <QApplication>

#include "ui/error_box.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("lumbra"));
  QApplication::setApplicationDisplayName(lumbra::ui::kApplicationTitle);
  QApplication::setQuitOnLastWindowClosed(false);
  return 0;
}
