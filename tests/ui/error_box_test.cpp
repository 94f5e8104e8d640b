/*
 * Checks that showError opens a modal message box titled Lumbra, shows the exception's text
 * unchanged and offers exactly one button.
 */
#include "ui/error_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>
#include <stdexcept>

using lumbra::ui::showError;

class ErrorBoxTest : public QObject {
  Q_OBJECT

 private slots:
  void showsCaptionTextAndOneOkButton() {
    QString title, text;
    int buttons = -1;
    // showError runs the box's own event loop before it returns, so a zero-delay timer queued
    // beforehand finds the box, records it and accepts it; the comparisons below then read what it
    // saw.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      QVERIFY(box);
      title = box->windowTitle();
      text = box->text();
      buttons = static_cast<int>(box->buttons().size());
      box->accept();
    });
    showError(std::runtime_error("Cannot open file \"/x\". No such file or directory"));
    QCOMPARE(title, QStringLiteral("Lumbra"));
    QCOMPARE(text, QStringLiteral("Cannot open file \"/x\". No such file or directory"));
    QCOMPARE(buttons, 1);
  }
};

QTEST_MAIN(ErrorBoxTest)
#include "error_box_test.moc"
