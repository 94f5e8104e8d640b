/*
 * Tests the settings window TForm2 against a conf.ini in a temporary folder. create() builds the
 * form with callbacks that record the position and flag it hands back, plus a list that collects
 * error texts; init() removes the file and resets those records before each test. The file holds
 * six CRLF-ended key=value lines built by sixLines. Tests compare its exact bytes after loading,
 * typing, clicking and choosing a folder, to show when the form writes and when it leaves the file
 * alone.
 */
#include "settings/settings_window.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "settings/config.h"

using lumbra::settings::SharedText;
using lumbra::settings::Tconfig;
using lumbra::settings::TForm2;

namespace {

QByteArray readFile(const QString& name) {
  QFile file(name);
  // A missing or unreadable file reads as empty bytes, so a comparison fails instead of throwing.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& name, const QByteArray& bytes) {
  QFile file(name);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

// The defaults match a first start: sixLines("bo", "/in") gives name=bo, path=/in, minimized=1,
// formleft=0, formtop=0 and ontop=true, each ended by CRLF.
QByteArray sixLines(const QByteArray& name, const QByteArray& path, int minimized = 1, int left = 0,
                    int top = 0, bool ontop = true) {
  return "name=" + name + "\r\npath=" + path + "\r\nminimized=" + QByteArray::number(minimized) +
         "\r\nformleft=" + QByteArray::number(left) + "\r\nformtop=" + QByteArray::number(top) +
         "\r\nontop=" + (ontop ? "true" : "false") + "\r\n";
}

}  // namespace

class SettingsWindowTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString conf_;
  SharedText name_;
  SharedText folder_;
  QStringList errors_;
  int movedTop_ = -1, movedLeft_ = -1, flag_ = -1;

  std::unique_ptr<TForm2> create() {
    // The first callback receives top before left, the reverse of the file's formleft, formtop
    // order.
    TForm2::WidgetLinks links{[this](int top, int left) {
                                movedTop_ = top;
                                movedLeft_ = left;
                              },
                              [this](int flag) { flag_ = flag; }};
    return std::make_unique<TForm2>(conf_.toStdString(), name_, folder_, links,
                                    [this](const QString& text) { errors_ << text; });
  }

 private slots:
  void init() {
    conf_ = dir_.filePath(QStringLiteral("conf.ini"));
    QFile::remove(conf_);
    errors_.clear();
    movedTop_ = movedLeft_ = flag_ = -1;
  }

  void firstStartFillsTheEmptyFileWithSixLines() {
    writeFile(conf_, "");
    auto form = create();
    // An empty file counts as a first start, and the account name and default receive folder are
    // written out as all six lines.
    QCOMPARE(readFile(conf_), sixLines(Tconfig::GetUserFromWindows().c_str(),
                                       lumbra::settings::defaultReceiveFolder().c_str()));
    QCOMPARE(form->Edit1()->text(), QString::fromStdString(Tconfig::GetUserFromWindows()));
    QVERIFY(form->CheckBox1()->isChecked());
    QCOMPARE(form->Label2()->text(),
             QString::fromStdString(lumbra::settings::defaultReceiveFolder()));
    QCOMPARE(name_.get(), Tconfig::GetUserFromWindows());
    QCOMPARE(folder_.get(), lumbra::settings::defaultReceiveFolder());
    QVERIFY(form->isHidden());
    QCOMPARE(form->windowTitle(), QStringLiteral("Setings"));
    QVERIFY(errors_.isEmpty());
  }

  void handsTheSavedSettingsToTheWidget() {
    // Loading alone writes nothing new: the bytes stay identical, while top 300, left -40 and flag
    // 2 go out through the callbacks.
    writeFile(conf_, sixLines("ann", "/srv/in", 2, -40, 300, false));
    auto form = create();
    QCOMPARE(movedTop_, 300);
    QCOMPARE(movedLeft_, -40);
    QCOMPARE(flag_, 2);
    QVERIFY(!form->ontopChecked());
    QCOMPARE(folder_.get(), std::string("/srv/in"));
    QCOMPARE(readFile(conf_), sixLines("ann", "/srv/in", 2, -40, 300, false));
  }

  void everyKeystrokeSaves() {
    writeFile(conf_, sixLines("", "/in"));
    auto form = create();
    form->show();
    form->Edit1()->setFocus();
    QByteArray typed;
    // After each single key the file already holds the name typed so far, so the form saves on
    // every keystroke, not on close.
    for (char c : QByteArray("Maria")) {
      QTest::keyClick(form->Edit1(), c);
      typed += c;
      QCOMPARE(readFile(conf_), sixLines(typed, "/in"));
      QCOMPARE(name_.get(), typed.toStdString());
    }
    form->Edit1()->clear();  // the empty name is stored too
    QCOMPARE(readFile(conf_), sixLines("", "/in"));
  }

  void checkBoxSavesAtOnce() {
    writeFile(conf_, sixLines("bo", "/in"));
    auto form = create();
    form->CheckBox1()->click();
    QCOMPARE(readFile(conf_), sixLines("bo", "/in", 1, 0, 0, false));
    QVERIFY(!form->ontopChecked());
  }

  void folderChoice_data() {
    QTest::addColumn<bool>("folderExists");
    QTest::addColumn<bool>("confirm");
    QTest::newRow("chosen") << true << true;
    QTest::newRow("cancelled, folder exists") << true << false;
    QTest::newRow("cancelled, folder missing") << false << false;
  }

  void folderChoice() {
    QFETCH(bool, folderExists);
    QFETCH(bool, confirm);
    QString current = dir_.filePath(QStringLiteral("current"));
    QString chosen = dir_.filePath(QStringLiteral("chosen"));
    QDir().mkpath(chosen);
    if (folderExists)
      QDir().mkpath(current);
    else
      QDir(current).removeRecursively();
    writeFile(conf_, sixLines("bo", current.toUtf8()));
    auto form = create();
    QString startedAt = QStringLiteral("not asked");
    form->setFolderChooser([&](QWidget*, const QString& start) -> std::optional<QString> {
      startedAt = start;
      return confirm ? std::optional<QString>(chosen) : std::nullopt;
    });
    QFile::remove(conf_);  // shows that even a cancelled choice writes the file
    form->Button1()->click();
    // The chooser starts at the current folder only if it exists, otherwise at an empty string; a
    // cancel keeps the current folder or, if that is missing, falls back to the default receive
    // folder.
    QCOMPARE(startedAt, folderExists ? current : QString());
    QString expected = confirm ? chosen
                       : folderExists
                           ? current
                           : QString::fromStdString(lumbra::settings::defaultReceiveFolder());
    QCOMPARE(QString::fromStdString(folder_.get()), expected);
    QCOMPARE(form->Label2()->text(), expected);
    QCOMPARE(readFile(conf_), sixLines("bo", expected.toUtf8()));
  }

  void badFileShowsTheErrorAndIsLeftUntilTheUserChangesSomething() {
    const QByteArray bad = "name=zed\r\nformtop=12px\r\n";
    writeFile(conf_, bad);
    auto form = create();
    // The bad formtop is reported once, and the settings fall back to their defaults, so the
    // callback receives top 0.
    QCOMPARE(errors_, QStringList{QStringLiteral("''12px'' is not a valid integer value")});
    QCOMPARE(form->Edit1()->text(), QString::fromStdString(Tconfig::GetUserFromWindows()));
    QCOMPARE(movedTop_, 0);
    QCOMPARE(readFile(conf_), bad);
    // Until a setting changes, the form will not write, so even the exit save keeps the bad bytes;
    // the first change then writes all six lines from the defaults.
    QVERIFY(!form->mayWriteFile());
    form->saveSettings();  // what the widget does at exit
    QCOMPARE(readFile(conf_), bad);
    form->CheckBox1()->click();
    QCOMPARE(readFile(conf_),
             sixLines(Tconfig::GetUserFromWindows().c_str(),
                      lumbra::settings::defaultReceiveFolder().c_str(), 1, 0, 0, false));
  }

  void failedSaveIsShownAndTheValueStays() {
    writeFile(conf_, sixLines("bo", "/in"));
    auto form = create();
    QDir(dir_.path()).rename(QStringLiteral("conf.ini"), QStringLiteral("gone"));
    QVERIFY(QDir().mkpath(conf_));  // a folder where the file should be: the save must fail
    form->CheckBox1()->click();
    QCOMPARE(errors_.size(), 1);
    QVERIFY(errors_[0].contains(conf_));
    // The failed write is reported with the file's path, and the clicked ontop value is kept in
    // memory anyway.
    QVERIFY(!form->conf().ontop());
    QDir().rmdir(conf_);
  }

  void loadedNameEdit1CausesNoSave() {
    // Loading a file whose name is Edit1 leaves it untouched, although it holds only one of the
    // six lines.
    const QByteArray stored = "name=Edit1\r\n";
    writeFile(conf_, stored);
    auto form = create();
    QCOMPARE(readFile(conf_), stored);
    QCOMPARE(name_.get(), std::string("Edit1"));
  }

  void closePictureOnlyHides() {
    writeFile(conf_, "");
    auto form = create();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    form->move(600, 410);
    // The close picture only hides the window, so showing it again keeps the position it was moved
    // to.
    form->Image3Click();
    QVERIFY(form->isHidden());
    form->show();
    QCOMPARE(form->pos(), QPoint(600, 410));
  }

  void buttonIsFirstInTheKeyboardOrderAndOutOfSight() {
    writeFile(conf_, "");
    auto form = create();
    QCOMPARE(form->Button1()->text(), QStringLiteral("Выбрать каталог"));
    // The button lies outside the form's rectangle, yet it takes focus first; Tab then moves to
    // the check box and then to the name box.
    QVERIFY(!form->rect().intersects(form->Button1()->geometry()));
    form->show();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    QCOMPARE(QApplication::focusWidget(), form->Button1());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form->CheckBox1());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form->Edit1());
  }
};

QTEST_MAIN(SettingsWindowTest)
#include "settings_window_test.moc"
