/*
 * Runs the whole program around the floating widget TForm1 with real sockets on loopback. Each
 * test gets a fresh configuration path and a Peer, a listener with its own receive folder and
 * pending-message list that plays the other computer. options() points presence, broadcast,
 * transfer and sending at loopback and routes errors and closing into the fixture's counters.
 * Tests drive the widget through its handler methods, signals and menus, then check its looks, the
 * config file and what the peer received. cleanup() deletes leftover message windows and stops the
 * peer.
 */
#include "ui/widget_window.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMovie>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <fstream>

#include "port/udp_socket.h"
#include "settings/config.h"
#include "settings/settings_window.h"
#include "transfer/message_event.h"
#include "ui/message_windows.h"
#include "ui/picture.h"
#include "ui/program.h"

using lumbra::ui::Program;
using lumbra::ui::TForm1;
namespace transfer = lumbra::transfer;

namespace {

QByteArray readFile(const QString& name) {
  QFile file(name);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& name, const QByteArray& bytes) {
  QFile file(name);
  file.open(QIODevice::WriteOnly | QIODevice::Truncate);
  file.write(bytes);
}

// Maps opacity from the 0 to 1 range onto 0 to 255, so 140 here stands for about 0.55.
int opacity(const QWidget& widget) { return qRound(widget.windowOpacity() * 255); }

// Separators show as "|", so a menu's whole layout compares as one string list.
QStringList captions(QMenu* menu) {
  QStringList result;
  for (QAction* action : menu->actions()) {
    result << (action->isSeparator() ? QStringLiteral("|") : action->text());
  }
  return result;
}

// The receiving end the widget sends to: a real listener on loopback with its own folder.
struct Peer {
  QTemporaryDir folder;
  // The fields depend on the ones above them and are built in declaration order, so moving one
  // above its source would use it before it exists.
  lumbra::settings::SharedText receiveFolder{folder.path().toStdString()};
  transfer::PendingMessages mesg;
  transfer::IncomingHandler handler{receiveFolder, mesg};
  lumbra::port::TcpListener listener{{"127.0.0.1", 0}, [this](lumbra::port::TcpStream& stream) {
                                       return handler.TcpServer1Accept(stream);
                                     }};
  // The listener starts in the constructor, so its port is known when options() reads it for
  // sendPort.
  Peer() { listener.start(); }
};

}  // namespace

class WidgetWindowTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString conf_;
  QStringList errors_;
  int closed_ = 0;
  std::unique_ptr<Peer> peer_;

  // Each call reads the peer's current port, so init() must have created peer_ first.
  TForm1::Options options(bool tray = true) {
    TForm1::Options o;
    o.confFile = conf_.toStdString();
    o.trayAvailable = tray;
    o.presenceListen = {"127.0.0.1", 0};
    o.broadcastAddress = "127.0.0.1";
    o.broadcastPort = 0;  // its own listener
    o.localAddress = [] { return std::string("127.0.0.1"); };
    o.transferAddress = "127.0.0.1";
    o.transferPort = 0;
    o.incoming.commandWaitMs = 300;
    o.incoming.frameWaitMs = 200;
    o.sendPort = std::to_string(peer_->listener.port());
    o.sender = {10, 5};
    o.reportError = [this](const QString& text) { errors_ << text; };
    o.onClosed = [this] { ++closed_; };
    return o;
  }

  std::unique_ptr<Program> start(bool tray = true) {
    auto program = std::make_unique<Program>(options(tray));
    program->start();
    return program;
  }

  // Picks the peer at address in the menu, as the user would, and returns its compose window.
  lumbra::ui::TForm4* choosePeer(TForm1& form1, const std::string& address) {
    // The spy has to be attached before chengeclient, because the compose window is announced
    // through composeOpened during that call; nullptr means no window opened.
    QSignalSpy opened(&form1, &TForm1::composeOpened);
    form1.chengeclient(address);
    return opened.isEmpty() ? nullptr
                            : qobject_cast<lumbra::ui::TForm4*>(opened[0][0].value<QWidget*>());
  }

 private slots:
  void init() {
    conf_ = dir_.filePath(QStringLiteral("conf.ini"));
    QFile::remove(conf_);
    errors_.clear();
    closed_ = 0;
    peer_ = std::make_unique<Peer>();
  }

  void cleanup() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      // Leftover message windows are deleted and the deferred deletes flushed at once, so the next
      // test starts without them; the peer is stopped after that.
      if (qobject_cast<lumbra::ui::MessageWindowBase*>(window)) window->deleteLater();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    peer_.reset();
  }

  void firstStartCreatesTheFileAndWritesTheSixLines() {
    auto program = start();
    QByteArray bytes = readFile(conf_);
    QVERIFY(bytes.startsWith(
        "name=" + QByteArray::fromStdString(lumbra::settings::Tconfig::GetUserFromWindows())));
    // Six CRLF ends make the six settings lines, and the name line starts with the account name.
    QCOMPARE(bytes.count("\r\n"), 6);
    QVERIFY(bytes.endsWith("formleft=0\r\nformtop=0\r\nontop=true\r\n"));
    TForm1& form1 = program->form1();
    QCOMPARE(form1.pos(), QPoint(0, 0));
    QCOMPARE(form1.windowTitle(), QStringLiteral("Lumbrafield"));
    QCOMPARE(form1.size(), QSize(77, 65));
    // At rest after a start, the widget sits at 140 of 255.
    QCOMPARE(opacity(form1), 140);
    QVERIFY(form1.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(form1.windowFlags() & Qt::Tool);
    QVERIFY(form1.isVisible());
    QVERIFY(program->form2().isHidden());
    QVERIFY(form1.transferListener() && form1.transferListener()->port() != 0);
    QVERIFY(errors_.isEmpty());
  }

  void widgetStartsAtTheSavedPositionWithTheSavedFlag() {
    writeFile(conf_, "formleft=-40\r\nformtop=300\r\nminimized=2\r\n");
    auto program = start();
    QCOMPARE(program->form1().pos(), QPoint(-40, 300));
    QCOMPARE(program->form1().expandedFlag(), 2);
  }

  void hoverChangesOpacityUnlessBusy() {
    auto program = start();
    TForm1& form1 = program->form1();
    // Entering raises opacity to 200, and leaving drops it to 90, not back to the starting 140.
    form1.Image1MouseEnter();
    QCOMPARE(opacity(form1), 200);
    form1.Image1MouseLeave();
    QCOMPARE(opacity(form1), 90);
    // The pictures report the pointer through the same handlers.
    emit form1.Image2()->entered();
    QCOMPARE(opacity(form1), 200);
    emit form1.Image3()->left();
    QCOMPARE(opacity(form1), 90);
  }

  void dropsAppendInOrderAndPopUpThePeerMenu() {
    auto program = start();
    TForm1& form1 = program->form1();
    QSignalSpy menu(&form1, &TForm1::peerMenuShown);
    // A path of 1101 characters, which ends up cut to 1023 in the list.
    QString longName = QStringLiteral("/") + QString(1100, QLatin1Char('x'));
    // The web URL is skipped, local files and folders are kept in drop order, and each drop shows
    // the peer menu once.
    form1.filesdropped({QUrl::fromLocalFile("/tmp/a.txt"), QUrl("https://example.invalid/x"),
                        QUrl::fromLocalFile("/tmp/folder")});
    QCOMPARE(menu.size(), 1);
    form1.filesdropped({QUrl::fromLocalFile("/tmp/b c.txt"), QUrl::fromLocalFile(longName)});
    QCOMPARE(menu.size(), 2);
    const auto& list = form1.filelist();
    QCOMPARE(list.size(), size_t{4});
    QCOMPARE(list[0], std::string("/tmp/a.txt"));
    QCOMPARE(list[1], std::string("/tmp/folder"));
    QCOMPARE(list[2], std::string("/tmp/b c.txt"));
    QCOMPARE(list[3].size(), size_t{1023});
  }

  void hideAndRestoreThroughTheTray() {
    auto program = start();
    TForm1& form1 = program->form1();
    form1.move(120, 130);
    form1.Image3Click();
    QVERIFY(form1.isHidden());
    // A tray click toggles the widget, which comes back where it was hidden.
    form1.TrayIcon1Click();
    QVERIFY(form1.isVisible());
    QCOMPARE(form1.pos(), QPoint(120, 130));
    form1.TrayIcon1Click();
    QVERIFY(form1.isHidden());
    QCOMPARE(program->form1().TrayIcon1()->toolTip(), QStringLiteral("Lumbra"));
    QCOMPARE(captions(form1.PopupMenu2()), (QStringList{"Settings", "Exit"}));
  }

  void topmostBandFollowsTheCheckBoxOnActivation() {
    auto program = start();
    TForm1& form1 = program->form1();
    auto onTop = [&] { return form1.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint); };
    QVERIFY(onTop());
    program->form2().CheckBox1()->click();
    QVERIFY(onTop());  // not before the widget is next shown, activated or deactivated
    // FormActivate applies the new setting at once and takes the widget out of the stay-on-top
    // band.
    form1.FormActivate();
    QVERIFY(!onTop());
    form1.Image3Click();
    form1.TrayIcon1Click();
    QVERIFY(!onTop());  // shown again, still out of the band
    program->form2().CheckBox1()->click();
    QEvent activation(QEvent::ActivationChange);
    // A plain activation change event applies it too, and the second click had turned ontop back
    // on.
    QApplication::sendEvent(&form1, &activation);
    QVERIFY(onTop());
  }

  void settingsItemShowsTheSettingsWindow() {
    auto program = start();
    program->form1().Setings1Click();
    QVERIFY(program->form2().isVisible());
    program->form2().move(510, 380);
    // A second click on the settings item leaves the open window where the user moved it.
    program->form1().Setings1Click();
    QCOMPARE(program->form2().pos(), QPoint(510, 380));
  }

  void exitSavesThePositionAlsoWhileHidden() {
    auto program = start();
    TForm1& form1 = program->form1();
    form1.move(33, 44);
    form1.Image3Click();
    // Exit saves the last position even while the widget is hidden, and calls onClosed once.
    form1.Exit1Click();
    QCOMPARE(closed_, 1);
    QVERIFY(readFile(conf_).contains("formleft=33\r\nformtop=44\r\n"));
  }

  void failedSaveAtExitIsShownAndTheProgramEndsAllTheSame() {
    auto program = start();
    QFile::remove(conf_);
    QDir().mkpath(conf_);  // a folder in the file's place: the save fails
    // Exit reports the one failed save and still calls onClosed.
    program->form1().Exit1Click();
    QCOMPARE(errors_.size(), 1);
    QCOMPARE(closed_, 1);
    QDir().rmdir(conf_);
  }

  void withoutANotificationAreaTheMenuOffersSettingsAndExit() {
    auto program = start(false);
    TForm1& form1 = program->form1();
    // Without a tray, the hide picture is hidden and the peer menu gains Settings and Exit after a
    // separator; "----" is a disabled entry shown while no peer is listed.
    QVERIFY(form1.Image3()->isHidden());
    QCOMPARE(captions(form1.PopupMenu1()), (QStringList{"----", "|", "Settings", "Exit"}));
    QVERIFY(!form1.PopupMenu1()->actions()[0]->isEnabled());
    form1.PopupMenu1()->actions()[2]->trigger();
    QVERIFY(program->form2().isVisible());
    form1.PopupMenu1()->actions()[3]->trigger();
    QCOMPARE(closed_, 1);
  }

  void announcedPeersFillTheMenu() {
    auto program = start();
    TForm1& form1 = program->form1();
    QCOMPARE(captions(form1.PopupMenu1()), QStringList{"----"});
    lumbra::port::UdpBroadcaster sender;
    // The announcement adds a menu item captioned with the announced name, with the announced
    // address as its tooltip.
    sender.send("#live@#bob@#pc@#10.213.0.9@", "127.0.0.1", form1.presence().listeningPort());
    QTRY_COMPARE(captions(form1.PopupMenu1()), QStringList{"bob"});
    QCOMPARE(form1.PopupMenu1()->actions()[0]->toolTip(), QStringLiteral("10.213.0.9"));
  }

  void aSecondCopyCannotStart() {
    auto program = start();
    TForm1::Options second = options();
    // A second program on the first one's presence port must fail while it is being built, with
    // BindError.
    second.presenceListen.port = program->form1().presence().listeningPort();
    try {
      Program other(second);
      QFAIL("a second copy started");
    } catch (const lumbra::port::BindError& error) {
      QVERIFY(QString(error.what())
                  .contains("Could not bind socket. Address and port are already in use."));
    }
  }

  void failingBroadcastsShowOneBoxAtATime() {
    TForm1::Options o = options();
    o.broadcastAddress = "no address";
    TForm1* form1 = nullptr;
    int nested = 0;
    o.reportError = [&](const QString& text) {
      errors_ << text;
      // Ticks go on while the box is open; none of them opens another box.
      if (nested++ < 3) form1->Timer1Timer();
    };
    Program program(o);
    form1 = &program.form1();
    form1->Timer1Timer();
    // Only the outer tick reported; the three nested ticks, run while its box was open, added no
    // error.
    QCOMPARE(errors_.size(), 1);
    QVERIFY(errors_[0].startsWith("Socket Error # "));
    form1->Timer1Timer();  // the box was closed: the next failure shows again
    QCOMPARE(errors_.size(), 2);
  }

  void panelLayoutFollowsTheExpandedFlag() {
    auto program = start();
    TForm1& form1 = program->form1();
    // Timer4Timer copies the two progress rows into the list; with the flag at its start value of
    // 1, the panel grows to 177 by 127, with the list at y 65 and Image6 below it at 102.
    form1.sessions().filesendprogress("a.txt 5%", 0);
    form1.sessions().filesendprogress("b.txt 7%", 1);
    form1.Timer4Timer();
    QVERIFY(form1.Image5()->isVisible());
    QCOMPARE(form1.ListBox1()->geometry(), QRect(0, 65, 177, 32));
    QCOMPARE(form1.ListBox1()->count(), 2);
    QCOMPARE(form1.ListBox1()->item(1)->text(), QStringLiteral("b.txt 7%"));
    QCOMPARE(form1.Image6()->pos(), QPoint(0, 102));
    QCOMPARE(form1.size(), QSize(177, 127));

    form1.Image5Click();  // fold
    QCOMPARE(form1.expandedFlag(), 0);
    QVERIFY(form1.ListBox1()->isHidden());
    QCOMPARE(form1.ListBox1()->count(), 0);
    // Folding sets the flag to 0, empties and hides the list, shrinks the widget to 70 by 64 and
    // saves minimized=0 at once.
    QCOMPARE(form1.size(), QSize(70, 64));
    QVERIFY(readFile(conf_).contains("minimized=0\r\n"));

    form1.setExpandedFlag(2);  // a value other than 0 and 1 only shows the toggle
    form1.resize(90, 90);
    form1.form_show_proces("show");
    QCOMPARE(form1.size(), QSize(90, 90));
    // From 2 the toggle goes to 1, not 0, and saves that.
    form1.Image5Click();
    QCOMPARE(form1.expandedFlag(), 1);
    QVERIFY(readFile(conf_).contains("minimized=1\r\n"));
    QCOMPARE(form1.ListBox1()->count(), 0);  // empty until the next refresh

    // Hiding the panel also hides the toggle and returns the widget to the folded size.
    form1.form_show_proces("hide");
    QVERIFY(form1.Image5()->isHidden());
    QCOMPARE(form1.size(), QSize(70, 64));
  }

  void refreshKeepsTheSelectedRowAndShortensLongTexts() {
    auto program = start();
    TForm1& form1 = program->form1();
    form1.sessions().filesendprogress("a.txt 5%", 0);
    form1.sessions().filesendprogress("b.txt 7%", 1);
    form1.Timer4Timer();
    form1.ListBox1()->item(1)->setSelected(true);
    form1.sessions().filesendprogress("photos\\2026\\holiday\\beach-0001.jpg 12%", 1);
    form1.Timer4Timer();
    // The long row keeps its start and its end around three dots, and it stays selected across the
    // refresh.
    QCOMPARE(form1.ListBox1()->item(1)->text(), QStringLiteral("photos\\2026...each-0001.jpg 12%"));
    QVERIFY(form1.ListBox1()->item(1)->isSelected());
    form1.Button1Click();  // the selected row's worker is gone: nothing happens
    QVERIFY(errors_.isEmpty());
  }

  void sendingAFolderWithAMessage() {
    TForm1::Options o = options();
    o.sender.framePauseMs = 150;  // long enough for the panel to show the send
    auto program = std::make_unique<Program>(o);
    program->start();
    TForm1& form1 = program->form1();
    QTemporaryDir source;
    QDir(source.path()).mkpath("tree/sub");
    writeFile(source.filePath("tree/a.txt"), "alpha");
    writeFile(source.filePath("tree/sub/b.bin"), QByteArray(300000, 'b'));
    // Dropping a folder and then picking the peer moves the file list into the send, leaving the
    // widget's list empty.
    form1.filesdropped({QUrl::fromLocalFile(source.filePath("tree"))});
    auto* compose = choosePeer(form1, "127.0.0.1");
    QVERIFY(compose);
    QVERIFY(form1.filelist().empty());
    compose->Memo1()->setPlainText("see\nthese");
    compose->Image2Click();
    // Sending makes the widget fully opaque and shows the running animation.
    QCOMPARE(opacity(form1), 255);
    QVERIFY(form1.gifani()->isVisible());
    QVERIFY(form1.animationRunning());
    form1.Image1MouseLeave();
    QCOMPARE(opacity(form1), 255);  // the busy look ignores the pointer
    QTRY_VERIFY(form1.ListBox1()->count() == 1);
    // When the send ends, the widget settles at 155, hides the animation and the toggle and
    // returns to the folded size.
    QTRY_COMPARE(opacity(form1), 155);
    QVERIFY(!form1.animationRunning());
    QVERIFY(form1.gifani()->isHidden());
    QVERIFY(form1.Image5()->isHidden());
    QCOMPARE(form1.size(), QSize(70, 64));

    // The peer stores the tree under its receive folder, in a subfolder named after the sender's
    // display name, and the memo's LF arrives as CRLF in the single message.
    QString received = QString::fromStdString(peer_->receiveFolder.get()) + "/" +
                       QString::fromStdString(program->displayName().get());
    QCOMPARE(readFile(received + "/tree/a.txt"), QByteArray("alpha"));
    QCOMPARE(readFile(received + "/tree/sub/b.bin"), QByteArray(300000, 'b'));
    auto messages = peer_->mesg.takeAll();
    QCOMPARE(messages.size(), size_t{1});
    QCOMPARE(messages[0].text, std::string("see\r\nthese"));
  }

  void closingTheComposeWindowDiscards() {
    auto program = start();
    TForm1& form1 = program->form1();
    form1.filesdropped({QUrl::fromLocalFile("/tmp/never-sent.txt")});
    auto* compose = choosePeer(form1, "127.0.0.1");
    QVERIFY(compose);
    // senSize counts one session while the compose window is open; it drops to 0 after the close
    // picture, and no animation is left running.
    QCOMPARE(form1.sessions().senSize(), size_t{1});
    compose->Image3Click();
    QTRY_COMPARE(form1.sessions().senSize(), size_t{0});
    QCOMPARE(opacity(form1), 155);
    QVERIFY(!form1.animationRunning());
  }

  void cancelStopsARunningSend() {
    auto program = start();
    TForm1& form1 = program->form1();
    QTemporaryDir source;
    {
      // Seeking to one byte short of 512 MiB and writing one byte makes a large file quickly, so
      // the send is still running when it is cancelled.
      std::ofstream big(source.filePath("big.bin").toStdString(), std::ios::binary);
      big.seekp((int64_t{512} << 20) - 1);
      big.put('\0');
    }
    form1.filesdropped({QUrl::fromLocalFile(source.filePath("big.bin"))});
    choosePeer(form1, "127.0.0.1")->Image2Click();
    QTRY_VERIFY(form1.ListBox1()->count() == 1);
    form1.ListBox1()->item(0)->setSelected(true);
    // Cancel acts on the selected row's send, and the widget goes back to rest.
    form1.Button1Click();
    QTRY_COMPARE(opacity(form1), 155);
    QVERIFY(peer_->mesg.takeAll().empty());  // no message record after the cut
    QFileInfo partial(QString::fromStdString(peer_->receiveFolder.get()) + "/" +
                      QString::fromStdString(program->displayName().get()) + "/big.bin");
    QVERIFY(partial.exists());
    // The file at the peer is shorter than the source, so the copy was cut off.
    QVERIFY(partial.size() < (int64_t{512} << 20));
  }

  void aNoListenerSendShowsTheWorkersBox() {
    TForm1::Options o = options();
    peer_.reset();  // nothing listens at the send port any more
    Program program(o);
    program.start();
    TForm1& form1 = program.form1();
    auto* compose = choosePeer(form1, "127.0.0.1");
    compose->Memo1()->setPlainText("hi");
    compose->Image2Click();
    // The failed send shows a non-modal box that is kept in workerBoxes.
    QTRY_VERIFY(form1.workerBoxes().openBoxes().size() == 1);
    QMessageBox* box = form1.workerBoxes().openBoxes()[0];
    QCOMPARE(box->windowTitle(), QStringLiteral("Lumbra"));
    QCOMPARE(box->text(), QStringLiteral("Client is Disconnected"));
    QVERIFY(!box->isModal());
    QCOMPARE(opacity(form1), 255);  // busy while the box waits
    box->accept();
    QTRY_COMPARE(opacity(form1), 155);
  }

  void receivedMessagesOpenWindowsInOneTick() {
    auto program = start();
    TForm1& form1 = program->form1();
    QSignalSpy opened(&form1, &TForm1::messageOpened);
    form1.mesg().append({"first", "desk\\", "10.213.0.2"});
    form1.mesg().append({"", "desk\\", "10.213.0.2"});  // no text: no window
    form1.mesg().append({"second\r\nline", "", "10.213.0.3"});
    form1.mesg().append({"third", "ann\\", "10.213.0.4"});
    // Three records with text open three windows in one tick; an empty name leaves only the
    // address in the title, and the second and third windows open at the same spot.
    QTRY_COMPARE(opened.size(), 3);
    QCOMPARE(opened[0][0].value<QWidget*>()->windowTitle(),
             QStringLiteral("Message from desk10.213.0.2"));
    auto* second = qobject_cast<lumbra::ui::TForm5*>(opened[1][0].value<QWidget*>());
    QCOMPARE(second->windowTitle(), QStringLiteral("Message from 10.213.0.3"));
    QCOMPARE(second->Memo1()->toPlainText(), QStringLiteral("Message from :\n\nsecond\nline\n "));
    QCOMPARE(second->pos(), opened[2][0].value<QWidget*>()->pos());
  }

  void aSessionFromAPeerOpensItsMessage() {
    auto program = start();
    TForm1& form1 = program->form1();
    QSignalSpy opened(&form1, &TForm1::messageOpened);
    // The sender runs its tasks through the application's event loop and names itself desk.
    lumbra::transfer::TSender sender(
        [](lumbra::port::Task task) {
          QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection);
        },
        [] { return std::string("desk"); }, {}, {10, 5});
    sender.port = std::to_string(form1.transferListener()->port());
    sender.remotehost = "127.0.0.1";
    sender.s = "hello there";
    sender.Start();
    // A session that reaches the widget's own transfer listener opens a message window titled with
    // the sender's name and address.
    QTRY_COMPARE(opened.size(), 1);
    QCOMPARE(opened[0][0].value<QWidget*>()->windowTitle(),
             QStringLiteral("Message from desk127.0.0.1"));
  }
};

QTEST_MAIN(WidgetWindowTest)
#include "widget_window_test.moc"
