// The pictures compiled into the program: each loads from the resource at its size, with
// see-through surroundings where the windows need them, and the busy animation plays.

#include <QImage>
#include <QImageReader>
#include <QMovie>
#include <QtTest>

namespace {

// Every pixel of `area` in `image` is `colour` (alpha included).
bool areaIsUniform(const QImage& image, const QRect& area, QRgb colour, QPoint* firstOther) {
  // QRect's right and bottom are inclusive, so the loops cover exactly width by height pixels.
  // They stop at the first mismatch and write its position through firstOther, which must not be
  // null.
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (image.pixel(x, y) != colour) {
        *firstOther = {x, y};
        return false;
      }
    }
  }
  return true;
}

// Converting to ARGB32 makes pixel() return plain AARRGGBB values that compare directly with the
// qRgba constants, whatever format the file uses. A missing resource gives a null image.
QImage loadArgb(const QString& path) { return QImage(path).convertToFormat(QImage::Format_ARGB32); }

const QRgb kPanelGrey = qRgba(70, 70, 70, 255);
const QRgb kWhite = qRgba(255, 255, 255, 255);

}  // namespace

class AssetsTest : public QObject {
  Q_OBJECT

 private slots:
  // Each row pairs a resource path with its expected pixel size. The icons add seven rows, one
  // square size each.
  void picturesLoadAtTheirSizes_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::newRow("face") << ":/lumbra/face.png" << QSize(70, 64);
    QTest::newRow("hide arrow") << ":/lumbra/hide-arrow.png" << QSize(14, 7);
    QTest::newRow("send") << ":/lumbra/send.png" << QSize(28, 27);
    QTest::newRow("cancel") << ":/lumbra/cancel.png" << QSize(128, 128);
    QTest::newRow("settings background") << ":/lumbra/settings-background.png" << QSize(340, 250);
    QTest::newRow("settings close") << ":/lumbra/settings-close.png" << QSize(24, 23);
    QTest::newRow("settings folder") << ":/lumbra/settings-folder.png" << QSize(25, 24);
    QTest::newRow("message background") << ":/lumbra/message-background.png" << QSize(350, 230);
    QTest::newRow("message close") << ":/lumbra/button-close.png" << QSize(110, 35);
    QTest::newRow("message send") << ":/lumbra/button-send.png" << QSize(103, 33);
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
      QTest::addRow("icon %d", size)
          << QStringLiteral(":/lumbra/icon-%1.png").arg(size) << QSize(size, size);
    }
  }

  void picturesLoadAtTheirSizes() {
    QFETCH(QString, path);
    QFETCH(QSize, size);
    const QImage image(path);
    QVERIFY2(!image.isNull(), qPrintable(path));
    QCOMPARE(image.size(), size);
    // Every picture must carry alpha, not just the ones whose corners are checked below.
    QVERIFY(image.hasAlphaChannel());
  }

  // The windows are see-through around their rounded shapes: the corners carry no colour at all.
  void cornersAreTransparentAndCentresOpaque_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QPoint>("centre");
    // The point given for each picture must be fully opaque. For the two buttons it sits 4 pixels
    // in from the left edge, not at the middle.
    QTest::newRow("face") << ":/lumbra/face.png" << QPoint(35, 32);
    QTest::newRow("cancel") << ":/lumbra/cancel.png" << QPoint(64, 64);
    QTest::newRow("settings background") << ":/lumbra/settings-background.png" << QPoint(170, 125);
    QTest::newRow("settings close") << ":/lumbra/settings-close.png" << QPoint(12, 11);
    QTest::newRow("message background") << ":/lumbra/message-background.png" << QPoint(175, 115);
    QTest::newRow("message close") << ":/lumbra/button-close.png" << QPoint(4, 17);
    QTest::newRow("message send") << ":/lumbra/button-send.png" << QPoint(4, 16);
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
      QTest::addRow("icon %d", size)
          << QStringLiteral(":/lumbra/icon-%1.png").arg(size) << QPoint(size / 2, size / 2);
    }
  }

  void cornersAreTransparentAndCentresOpaque() {
    QFETCH(QString, path);
    QFETCH(QPoint, centre);
    const QImage image = loadArgb(path);
    QVERIFY2(!image.isNull(), qPrintable(path));
    const int right = image.width() - 1;
    const int bottom = image.height() - 1;
    for (QPoint corner :
         {QPoint(0, 0), QPoint(right, 0), QPoint(0, bottom), QPoint(right, bottom)}) {
      // Comparing to 0 requires alpha zero and zero colour channels as well, not only
      // transparency.
      QVERIFY2(image.pixel(corner) == 0u,
               qPrintable(QStringLiteral("corner %1,%2").arg(corner.x()).arg(corner.y())));
    }
    QCOMPARE(qAlpha(image.pixel(centre)), 255);
  }

  void faceIsADarkDisc() {
    const QImage face = loadArgb(":/lumbra/face.png");
    const QRgb centre = face.pixel(35, 32);
    // The centre grey has equal red, green and blue, each below 90.
    QVERIFY(qRed(centre) < 90 && qRed(centre) == qGreen(centre) && qGreen(centre) == qBlue(centre));
    // The rim at the disc's top is yellow: red and green high, blue low.
    bool rimFound = false;
    // Walks down column 35 through the top 12 rows and stops at the first opaque yellow pixel.
    for (int y = 0; y < 12 && !rimFound; ++y) {
      const QRgb p = face.pixel(35, y);
      rimFound = qAlpha(p) == 255 && qRed(p) > 220 && qGreen(p) > 190 && qBlue(p) < 120;
    }
    QVERIFY(rimFound);
  }

  // The windows lay their own controls over these areas, so the pictures keep them plain.
  void controlAreasArePlain_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QRgb>("colour");
    // Areas are QRect(x, y, width, height). The two message button areas match the button
    // pictures' sizes, 103x33 and 110x35.
    QTest::newRow("settings folder line")
        << ":/lumbra/settings-background.png" << QRect(19, 60, 250, 13) << kPanelGrey;
    QTest::newRow("settings name field")
        << ":/lumbra/settings-background.png" << QRect(112, 135, 209, 21) << kWhite;
    QTest::newRow("settings below the controls")
        << ":/lumbra/settings-background.png" << QRect(10, 170, 320, 70) << kPanelGrey;
    QTest::newRow("message text area")
        << ":/lumbra/message-background.png" << QRect(24, 15, 305, 146) << kWhite;
    QTest::newRow("message send button")
        << ":/lumbra/message-background.png" << QRect(111, 185, 103, 33) << kPanelGrey;
    QTest::newRow("message close button")
        << ":/lumbra/message-background.png" << QRect(220, 185, 110, 35) << kPanelGrey;
  }

  void controlAreasArePlain() {
    QFETCH(QString, path);
    QFETCH(QRect, area);
    QFETCH(QRgb, colour);
    const QImage image = loadArgb(path);
    QPoint other;
    // On failure, the message gives the first differing pixel as eight zero-padded hex digits in
    // AARRGGBB order.
    QVERIFY2(areaIsUniform(image, area, colour, &other),
             qPrintable(QStringLiteral("pixel %1,%2 is %3")
                            .arg(other.x())
                            .arg(other.y())
                            .arg(image.pixel(other), 8, 16, QLatin1Char('0'))));
  }

  void panelsHaveTheYellowBorder() {
    const QRgb yellow = qRgba(255, 247, 37, 255);
    const QImage settings = loadArgb(":/lumbra/settings-background.png");
    // At x 170, rows 0 and 1 are yellow and row 2 is grey, so the top border is two pixels thick.
    QCOMPARE(settings.pixel(170, 0), yellow);
    QCOMPARE(settings.pixel(170, 1), yellow);
    QCOMPARE(settings.pixel(170, 2), kPanelGrey);
    QCOMPARE(settings.pixel(0, 125), yellow);
    // Column 339 is the last one of the 340-pixel-wide background.
    QCOMPARE(settings.pixel(339, 125), yellow);
  }

  void busyAnimationPlaysFortyFiveFramesOfFortyMilliseconds() {
    QMovie movie(QStringLiteral(":/lumbra/busy.gif"));
    QVERIFY(movie.isValid());
    QCOMPARE(movie.frameCount(), 45);
    // A loop count of -1 is QMovie's way of saying the animation repeats forever.
    QCOMPARE(movie.loopCount(), -1);  // forever
    // The delays as the file holds them: QMovie's own figure is less by its decoding time,
    // which a slow (sanitizer) build makes visible.
    QImageReader reader(QStringLiteral(":/lumbra/busy.gif"));
    for (int i = 0; i < 45; ++i) {
      QVERIFY(!reader.read().isNull());
      // Each of the 45 reads advances to the next frame, so every frame's own delay is checked.
      QCOMPARE(reader.nextImageDelay(), 40);
    }
    QList<QImage> frames;
    for (int i = 0; i < 45; ++i) {
      QVERIFY(movie.jumpToFrame(i));
      QCOMPARE(movie.currentFrameNumber(), i);
      const QImage frame = movie.currentImage().convertToFormat(QImage::Format_ARGB32);
      QCOMPARE(frame.size(), QSize(60, 44));
      QCOMPARE(qAlpha(frame.pixel(0, 0)), 0);                 // see-through around the disc, so the
      QCOMPARE(qAlpha(frame.pixel(59, 0)), 0);                // hide arrow stays visible
      QCOMPARE(frame.pixel(27, 22), qRgba(51, 51, 51, 255));  // the dark grey centre
      frames.append(frame);
    }
    // The dot moves: no two frames are alike.
    for (int i = 0; i < frames.size(); ++i) {
      // Each frame is compared with the next, and the last with the first, so neighbouring frames
      // must differ.
      QVERIFY2(frames[i] != frames[(i + 1) % frames.size()], qPrintable(QString::number(i)));
    }
  }
};

// QTEST_MAIN supplies main and runs every private slot. The .moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(AssetsTest)
#include "assets_test.moc"
