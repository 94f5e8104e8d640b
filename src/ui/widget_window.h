#pragma once

#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "discovery/peer_table.h"
#include "discovery/presence_service.h"
#include "port/tcp_listener.h"
#include "settings/shared_text.h"
#include "transfer/incoming_session.h"
#include "transfer/pending_messages.h"
#include "transfer/session_control.h"
#include "ui/worker_boxes.h"

class QListWidget;
class QMovie;
class QLabel;

namespace lumbra::settings {
class TForm2;
}

namespace lumbra::ui {

class Picture;

// TForm1, the widget: a tiny borderless, translucent window on the desktop. It collects dropped
// files, pops up the peer menu, hides into the notification area and back, shows the progress
// panel of outgoing sends below itself, opens message windows for received texts, and ends the
// program. It carries the presence sockets, the transfer listener, the tray icon and the timers.
class TForm1 : public QWidget {
  Q_OBJECT

 public:
  struct Options {
    // The settings file; created empty here when missing.
    std::string confFile;
    // The display name and receive folder as other threads read them (the settings window
    // writes them).
    settings::SharedText* displayName = nullptr;
    settings::SharedText* receiveFolder = nullptr;
    // Whether the desktop has a notification area; the system's answer unless a test says.
    bool trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();

    // Network. The defaults are the real ones; tests pass loopback and ephemeral ports.
    port::UdpListener::Where presenceListen;
    std::string broadcastAddress = port::kLimitedBroadcast;
    uint16_t broadcastPort = port::kPresenceUdpPort;
    std::function<std::string()> localAddress = discovery::GetLocalIP;
    // The transfer listener's address; nullopt: GetLocalIP at start-up.
    std::optional<std::string> transferAddress;
    uint16_t transferPort = 4000;
    transfer::IncomingOptions incoming;
    std::string sendPort = "4000";
    transfer::SenderOptions sender;

    // Shows an error in the standard error box; replaceable for tests.
    std::function<void(const QString&)> reportError;
    // What the program does once the widget has closed: quit the event loop.
    std::function<void()> onClosed;
  };

  // Creates the widget: presence sockets (throws port::BindError when the presence port is
  // taken), timers, tray icon, then FormCreate. The transfer listener starts later, with
  // activateTransferListener(), once the settings window has set the receive folder.
  explicit TForm1(Options options, QWidget* parent = nullptr);
  ~TForm1() override;

  // The settings window, created after this one.
  void setSettingsWindow(settings::TForm2* form2) { form2_ = form2; }
  // Binds and starts the transfer listener (when FormCreate got that far). A port in use is not
  // reported: this copy then receives nothing while the rest goes on.
  void activateTransferListener();

  // Moves the widget to its saved place and sets the panel's expanded flag (the settings
  // window's creation does both).
  void moveToSaved(int top, int left) { move(left, top); }
  void setExpandedFlag(int flag) { expandedFlag_ = flag; }
  int expandedFlag() const { return expandedFlag_; }

  // Part of the widget's state, public for the program and tests.
  std::vector<std::string>& filelist() { return sessions_->filelist(); }
  transfer::SessionControl& sessions() { return *sessions_; }
  transfer::PendingMessages& mesg() { return mesg_; }
  discovery::PresenceService& presence() { return *presence_; }
  port::TcpListener* transferListener() { return listener_.get(); }
  WorkerBoxes& workerBoxes() { return workerBoxes_; }

  // Handlers, public so that tests can drive them.
  void FormActivate();
  void Image1MouseEnter();
  void Image1MouseLeave();
  void Image2Click();
  void Image3Click();
  void TrayIcon1Click();
  void Setings1Click();
  void Exit1Click();
  void filesdropped(const QList<QUrl>& urls);
  void chengeclient(const std::string& address);
  void startsend(const std::string& s, int id);
  void form_show_proces(const std::string& show);
  void Timer1Timer();
  void Timer2Timer();
  void Timer3Timer();
  void Timer4Timer();
  void Image5Click();
  void Button1Click();

  bool animationRunning() const;
  QMenu* PopupMenu1() { return &popupMenu1_; }
  QMenu* PopupMenu2() { return &popupMenu2_; }
  QSystemTrayIcon* TrayIcon1() { return &trayIcon1_; }
  Picture* Image1() const { return image1_; }
  Picture* Image2() const { return image2_; }
  Picture* Image3() const { return image3_; }
  Picture* Image5() const { return image5_; }
  Picture* Image6() const { return image6_; }
  QLabel* gifani() const { return gifani_; }
  QListWidget* ListBox1() const { return listBox1_; }
  QTimer& Timer3() { return timer3_; }
  QTimer& Timer4() { return timer4_; }

 signals:
  // The peer menu has popped up at a screen position.
  void peerMenuShown(QPoint at);
  // A compose window has opened for a prepared send.
  void composeOpened(QWidget* compose);
  // A message window has opened for a received text.
  void messageOpened(QWidget* message);

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void FormCreate();
  void FormClose();
  void createPictures();
  void createTray();
  void setPeerMenu(const std::vector<discovery::PeerMenuItem>& items);
  void appendProgramItems(QMenu& menu);
  void popUpPeerMenu(QPoint at);
  void startMove(Qt::MouseButton button);
  void busyLook();
  void idleLook();
  void setOpacity(int value);
  void updateInputMask();
  void reportError(const QString& text);

  Options options_;
  settings::TForm2* form2_ = nullptr;
  bool listenerReady_ = false;  // FormCreate reached the listener's step
  std::string listenerAddress_;
  int expandedFlag_ = 1;
  bool presenceErrorShown_ = false;

  Picture* image1_ = nullptr;
  Picture* image3_ = nullptr;
  QLabel* gifani_ = nullptr;
  QMovie* movie_ = nullptr;
  Picture* image2_ = nullptr;
  Picture* image5_ = nullptr;
  Picture* image6_ = nullptr;
  QListWidget* listBox1_ = nullptr;
  QMenu popupMenu1_;
  QMenu popupMenu2_;
  QSystemTrayIcon trayIcon1_;
  QTimer timer1_;
  QTimer timer2_;
  QTimer timer3_;
  QTimer timer4_;

  transfer::PendingMessages mesg_;
  WorkerBoxes workerBoxes_;
  std::unique_ptr<transfer::SessionControl> sessions_;
  std::unique_ptr<discovery::PresenceService> presence_;
  std::unique_ptr<transfer::IncomingHandler> incoming_;
  std::unique_ptr<port::TcpListener> listener_;
};

}  // namespace lumbra::ui
