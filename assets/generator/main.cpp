// Paints every picture of Lumbra and writes them under the assets folder given as the only
// argument: PNG files with per-pixel alpha, the busy animation as a looping GIF.
//
//   lumbra-asset-generator ASSETS_DIR [--contact-sheet PREFIX]
//
// With --contact-sheet it also writes PREFIX-1x.png and PREFIX-4x.png: every picture on a
// checkerboard and on a desktop grey, and the windows put together from them.

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <cstdio>
#include <stdexcept>

#include "contact_sheet.h"
#include "gif_writer.h"
#include "previews.h"
#include "widget_pictures.h"
#include "window_pictures.h"

using namespace lumbra::assets;

namespace {

// Creates missing folders such as icons/ before writing and converts to straight ARGB32 for the
// PNG. It prints each written path, so the output lists the files. A failed save throws and stops
// the run.
void save(const QImage& image, const QDir& root, const QString& relativePath) {
  const QString path = root.filePath(relativePath);
  QDir().mkpath(QFileInfo(path).path());
  if (!image.convertToFormat(QImage::Format_ARGB32).save(path, "PNG")) {
    throw std::runtime_error("cannot write " + path.toStdString());
  }
  std::printf("%s\n", qPrintable(relativePath));
}

// Reads the written GIF back with Qt's own decoder: same frame count, same transparent pixels,
// and every opaque pixel close to what was painted (the palette has only 255 colours).
void checkGif(const QString& path, const std::vector<QImage>& frames) {
  // This is called after the file is closed, so the reader sees every written byte.
  QImageReader reader(path, "gif");
  if (reader.imageCount() != static_cast<int>(frames.size())) {
    throw std::runtime_error("busy animation: wrong frame count read back");
  }
  for (const QImage& painted : frames) {
    const QImage read = reader.read().convertToFormat(QImage::Format_ARGB32);
    if (read.size() != painted.size()) throw std::runtime_error("busy animation: wrong size");
    for (int y = 0; y < read.height(); ++y) {
      for (int x = 0; x < read.width(); ++x) {
        const QRgb a = painted.pixel(x, y);
        const QRgb b = read.pixel(x, y);
        // Only "fully transparent or not" is compared. The busy frames carry alpha 0 or 255 only,
        // so the mask must match exactly.
        const bool sameMask = (qAlpha(a) == 0) == (qAlpha(b) == 0);
        // The sum of channel differences allows an average drift of 8 per channel from palette
        // rounding.
        const int distance = std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                             std::abs(qBlue(a) - qBlue(b));
        // Colour is only checked where the painted pixel is not fully transparent.
        if (!sameMask || (qAlpha(a) != 0 && distance > 24)) {
          throw std::runtime_error("busy animation: a frame reads back wrong");
        }
      }
    }
  }
}

Pictures paintAll() {
  Pictures p;
  p.face = paintFace();
  p.hideArrow = paintHideArrow();
  p.send = paintSendPicture();
  p.cancel = paintCancel();
  // The face must be painted before the busy frames, because the frames copy part of it.
  p.busyFrames = paintBusyFrames(p.face);
  p.settingsBackground = paintSettingsBackground();
  p.settingsClose = paintSettingsClose();
  p.settingsFolder = paintSettingsFolder();
  p.messageBackground = paintMessageBackground();
  p.messageClose = paintMessageButton({110, 35}, QStringLiteral("Close"), kCloseRed);
  p.messageSend = paintMessageButton({103, 33}, QStringLiteral("Send"), kSendBlue);
  return p;
}

void writeAll(const Pictures& p, const QDir& root) {
  save(p.face, root, QStringLiteral("face.png"));
  save(p.hideArrow, root, QStringLiteral("hide-arrow.png"));
  save(p.send, root, QStringLiteral("send.png"));
  save(p.cancel, root, QStringLiteral("cancel.png"));
  save(p.settingsBackground, root, QStringLiteral("settings-background.png"));
  save(p.settingsClose, root, QStringLiteral("settings-close.png"));
  save(p.settingsFolder, root, QStringLiteral("settings-folder.png"));
  save(p.messageBackground, root, QStringLiteral("message-background.png"));
  save(p.messageClose, root, QStringLiteral("button-close.png"));
  save(p.messageSend, root, QStringLiteral("button-send.png"));
  // One icon is written for each size in kIconSizes, named after its size, for example
  // icons/lumbra-48.png.
  for (int size : kIconSizes) {
    save(paintIcon(size), root, QStringLiteral("icons/lumbra-%1.png").arg(size));
  }

  const QString gifPath = root.filePath(QStringLiteral("busy.gif"));
  QFile gif(gifPath);
  // Failing to open the file and failing to write it both end the run with the same message.
  if (!gif.open(QIODevice::WriteOnly) ||
      gif.write(encodeAnimatedGif(p.busyFrames, kBusyFrameDelayCentiseconds)) < 0) {
    throw std::runtime_error("cannot write " + gifPath.toStdString());
  }
  // Closing flushes the data before checkGif reopens the file.
  gif.close();
  checkGif(gifPath, p.busyFrames);
  std::printf("busy.gif\n");
}

void writeContactSheets(const Pictures& p, const QString& prefix) {
  // Frames 0, 15 and 30 are fetched with at(), so a shorter animation throws, and main reports the
  // error.
  std::vector<SheetItem> items = {
      {"widget idle", previewWidget(p, -1)},
      {"widget busy", previewWidget(p, 0)},
      {"widget busy", previewWidget(p, 15)},
      {"widget busy", previewWidget(p, 30)},
      {"widget with panel", previewWidgetWithPanel(p)},
      {"face", p.face},
      {"hide arrow", p.hideArrow},
      {"send", p.send},
      {"busy frame 0", p.busyFrames[0]},
      {"busy frame 22", p.busyFrames[22]},
      {"cancel", p.cancel},
      {"cancel at 25", p.cancel.scaled(25, 25, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)},
  };
  for (int size : kIconSizes) items.push_back({QStringLiteral("icon"), paintIcon(size)});
  items.push_back({"settings close", p.settingsClose});
  items.push_back({"settings folder", p.settingsFolder});
  items.push_back({"message close", p.messageClose});
  items.push_back({"message send", p.messageSend});
  items.push_back({"settings window", previewSettingsWindow(p)});
  items.push_back({"message window", previewMessageWindow(p)});
  // Both sheets go to paths built from the prefix, not under ASSETS_DIR. For example, prefix
  // out/sheet gives out/sheet-1x.png and out/sheet-4x.png.
  for (int scale : {1, 4}) {
    const QString path = QStringLiteral("%1-%2x.png").arg(prefix).arg(scale);
    if (!composeContactSheet(items, scale).save(path, "PNG")) {
      throw std::runtime_error("cannot write " + path.toStdString());
    }
    std::printf("%s\n", qPrintable(path));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Painting needs fonts but no screen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QStringList args = QGuiApplication::arguments().mid(1);
  // Exactly two forms are accepted: one argument, or three with the flag in the middle. Anything
  // else prints usage and exits with 2.
  const bool withSheet = args.size() == 3 && args[1] == QLatin1String("--contact-sheet");
  if (args.size() != 1 && !withSheet) {
    std::fprintf(stderr, "usage: lumbra-asset-generator ASSETS_DIR [--contact-sheet PREFIX]\n");
    return 2;
  }
  // Any failure while painting, writing or checking ends up here and exits with 1. Files written
  // before the failure stay on disk.
  try {
    const Pictures pictures = paintAll();
    writeAll(pictures, QDir(args[0]));
    // The sheets are written only after every asset is saved and the GIF has been checked.
    if (withSheet) writeContactSheets(pictures, args[2]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "lumbra-asset-generator: %s\n", error.what());
    return 1;
  }
  return 0;
}
