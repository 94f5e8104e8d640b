// Lumbra, the desktop program.

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "port/error.h"
#include "ui/error_box.h"
#include "ui/program.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("lumbra"));
  QApplication::setApplicationDisplayName(lumbra::ui::kApplicationTitle);
  QGuiApplication::setDesktopFileName(QStringLiteral("lumbra"));
  QApplication::setQuitOnLastWindowClosed(false);

  std::unique_ptr<lumbra::ui::Program> program;
  try {
    lumbra::ui::TForm1::Options options = lumbra::ui::Program::defaultOptions();
    options.onClosed = [] { QCoreApplication::quit(); };
    program = std::make_unique<lumbra::ui::Program>(std::move(options));
  } catch (const lumbra::port::Error& error) {
    // The presence port is taken: another copy runs here.
    lumbra::ui::showError(error);
    return 1;
  }
  program->start();
  int status = app.exec();
  // Transfers still running are cut off, not waited for: what they wrote stays on disk.
  std::fflush(nullptr);
  std::_Exit(status);
}
