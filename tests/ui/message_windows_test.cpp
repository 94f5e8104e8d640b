/*
 * Tests the received-message window TForm5, the compose window TForm4 and messageWindowLines,
 * which turns a message record into the lines TForm5 shows. TForm4 hands its callback the id it
 * was built with, plus either the typed text or a marker on close. The window tests keep a
 * QPointer so they can see the form delete itself once it is closed.
 */
#include "ui/message_windows.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QtTest>

using lumbra::ui::messageWindowLines;
using lumbra::ui::TForm4;
using lumbra::ui::TForm5;

class MessageWindowsTest : public QObject {
  Q_OBJECT

 private slots:
  // Each row expects a header with the name's trailing backslash dropped, a blank line, one line
  // per CR-, LF- or CRLF-separated piece and a closing single-space line; a line end at the very
  // end starts no extra line.
  void lines_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("one line") << "hi"
                              << "desk\\" << QStringList{"Message from desk:", "", "hi", " "};
    QTest::newRow("no name") << "hi"
                             << "" << QStringList{"Message from :", "", "hi", " "};
    QTest::newRow("every line end")
        << "a\r\nb\rc\nd"
        << "x\\" << QStringList{"Message from x:", "", "a", "b", "c", "d", " "};
    QTest::newRow("empty lines kept")
        << "a\r\n\r\nb"
        << "x\\" << QStringList{"Message from x:", "", "a", "", "b", " "};
    QTest::newRow("trailing line end adds no line")
        << "a\r\n"
        << "x\\" << QStringList{"Message from x:", "", "a", " "};
    QTest::newRow("non-ASCII") << "привет"
                               << "Аня\\" << QStringList{"Message from Аня:", "", "привет", " "};
  }

  void lines() {
    QFETCH(QString, text);
    QFETCH(QString, name);
    QFETCH(QStringList, lines);
    QStringList got;
    // The address in the third field never appears among the lines.
    for (const auto& line :
         messageWindowLines({text.toStdString(), name.toStdString(), "10.213.0.2"})) {
      got << QString::fromStdString(line);
    }
    QCOMPARE(got, lines);
  }

  void messageWindowShowsTitlePlaceAndText() {
    auto* form = new TForm5({"one\r\ntwo", "desk\\", "10.213.0.2"});
    QPointer<TForm5> alive(form);
    // The title puts the address directly after the name, without its backslash and with no space
    // between them.
    QCOMPARE(form->windowTitle(), QStringLiteral("Message from desk10.213.0.2"));
    QCOMPARE(form->pos(), QPoint(682, 258));
    QCOMPARE(form->size(), QSize(350, 230));
    QVERIFY(form->Memo1()->isReadOnly());
    // The memo joins the lines with LF, so the CRLF in the text shows as two separate lines.
    QCOMPARE(form->Memo1()->toPlainText(), QStringLiteral("Message from desk:\n\none\ntwo\n "));
    QCOMPARE(form->Memo1()->font().pixelSize(), 16);
    form->show();
    form->Image2Click();
    QTRY_VERIFY(alive.isNull());  // released once closed
  }

  void composeAnswersOnceWithCrLfText() {
    std::vector<std::pair<std::string, int>> answers;
    auto* form =
        new TForm4(7, [&](const std::string& text, int id) { answers.emplace_back(text, id); });
    QPointer<TForm4> alive(form);
    QCOMPARE(form->windowTitle(), QStringLiteral("Send message"));
    QCOMPARE(form->pos(), QPoint(646, 273));
    QVERIFY(form->Memo1()->toPlainText().isEmpty());
    QCOMPARE(form->Memo1()->font().pixelSize(), 13);
    form->show();
    QTest::keyClicks(form->Memo1(), "first");
    // Return typed in the memo comes back as CRLF in the answer.
    QTest::keyClick(form->Memo1(), Qt::Key_Return);
    QTest::keyClicks(form->Memo1(), "second");
    form->Image2Click();
    QTRY_VERIFY(alive.isNull());
    QCOMPARE(answers.size(), size_t{1});
    QCOMPARE(answers[0].first, std::string("first\r\nsecond"));
    QCOMPARE(answers[0].second, 7);
  }

  void composeCloseAndWindowManagerCloseDiscard() {
    // The close picture and a window-manager close both answer once with the marker text instead
    // of what was typed.
    for (bool byButton : {true, false}) {
      std::vector<std::pair<std::string, int>> answers;
      auto* form =
          new TForm4(3, [&](const std::string& text, int id) { answers.emplace_back(text, id); });
      QPointer<TForm4> alive(form);
      form->show();
      QTest::keyClicks(form->Memo1(), "typed but not sent");
      if (byButton)
        form->Image3Click();
      else
        form->close();
      QTRY_VERIFY(alive.isNull());
      QCOMPARE(answers.size(), size_t{1});
      QCOMPARE(answers[0].first, std::string("#@end@#"));
      QCOMPARE(answers[0].second, 3);
    }
  }

  void emptyComposeSendsEmptyText() {
    std::string got = "unset";
    auto* form = new TForm4(0, [&](const std::string& text, int) { got = text; });
    // Sending from a form that was never shown still calls back, with empty text.
    form->Image2Click();
    QCOMPARE(got, std::string());
  }
};

QTEST_MAIN(MessageWindowsTest)
#include "message_windows_test.moc"
