#include "ui/widget_window.h"

#include <QApplication>
#include <QBitmap>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QMovie>
#include <QWindow>

#include "port/error.h"
#include "settings/config.h"
#include "settings/settings_window.h"
#include "ui/error_box.h"
#include "ui/message_windows.h"
#include "ui/picture.h"
#include "ui/ui_thread.h"
#include "ui/window_style.h"

namespace lumbra::ui {
namespace {

constexpr int kStartOpacity = 140;
constexpr int kHoverOpacity = 200;
constexpr int kRestOpacity = 90;
// A dropped path keeps at most this many characters, as the shell hands them over.
constexpr int kMaxDroppedPathLength = 1023;

QIcon programIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    icon.addFile(QStringLiteral(":/lumbra/icon-%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

}  // namespace

TForm1::TForm1(Options options, QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::Tool), options_(std::move(options)) {
  setWindowTitle(QStringLiteral("Lumbrafield"));
  setAttribute(Qt::WA_TranslucentBackground);
  setFont(tahoma11());
  resize(77, 65);
  move(119, 71);
  setOpacity(kStartOpacity);
  createPictures();

  port::PostFn post = uiThreadPoster();
  transfer::SessionControl::Hooks hooks;
  hooks.post = post;
  hooks.requestRefresh = [this] {
    if (!timer4_.isActive()) timer4_.start();
  };
  hooks.busyLook = [this] { busyLook(); };
  hooks.idleLook = [this] { idleLook(); };
  hooks.showBox = [this](const std::string& text) { workerBoxes_.show(text); };
  hooks.displayName = [name = options_.displayName] { return name ? name->get() : std::string(); };
  hooks.senderOptions = options_.sender;
  hooks.port = options_.sendPort;
  sessions_ = std::make_unique<transfer::SessionControl>(std::move(hooks));

  // The presence sockets come first: when their port is taken another copy runs, and this one
  // ends here.
  discovery::PresenceService::Options presence;
  presence.listen = options_.presenceListen;
  presence.broadcastAddress = options_.broadcastAddress;
  presence.broadcastPort = options_.broadcastPort;
  presence.displayName = [name = options_.displayName] {
    return name ? name->get() : std::string();
  };
  presence.localAddress = options_.localAddress;
  presence.post = post;
  presence.onMenuRebuilt = [this](const std::vector<discovery::PeerMenuItem>& items) {
    setPeerMenu(items);
  };
  presence_ = std::make_unique<discovery::PresenceService>(std::move(presence));
  setPeerMenu(presence_->table().menu());

  mesg_.onQueued([post, this] {
    post([this] {
      if (!timer3_.isActive()) timer3_.start();
    });
  });

  timer1_.setInterval(discovery::PresenceService::kAnnounceIntervalMs);
  timer2_.setInterval(discovery::PresenceService::kSweepIntervalMs);
  timer3_.setInterval(100);
  timer3_.setSingleShot(true);
  timer4_.setInterval(100);
  timer4_.setSingleShot(true);
  connect(&timer1_, &QTimer::timeout, this, &TForm1::Timer1Timer);
  connect(&timer2_, &QTimer::timeout, this, &TForm1::Timer2Timer);
  connect(&timer3_, &QTimer::timeout, this, &TForm1::Timer3Timer);
  connect(&timer4_, &QTimer::timeout, this, &TForm1::Timer4Timer);
  timer1_.start();
  timer2_.start();
  timer3_.start();

  createTray();
  FormCreate();
}

TForm1::~TForm1() {
  // Nothing may wait for the UI thread from here on: receiving sessions are cut off, and
  // workers showing a box are released before they are stopped.
  listener_.reset();
  workerBoxes_.closeAll();
  sessions_.reset();
  presence_.reset();
}

void TForm1::createPictures() {
  image1_ = new Picture(QStringLiteral(":/lumbra/face.png"), {0, 2, 70, 64}, this);
  image3_ = new Picture(QStringLiteral(":/lumbra/hide-arrow.png"), {52, 8, 14, 7}, this);
  gifani_ = new QLabel(this);
  gifani_->setGeometry(8, 12, 61, 44);
  gifani_->setAttribute(Qt::WA_TranslucentBackground);
  movie_ = new QMovie(QStringLiteral(":/lumbra/busy.gif"), {}, gifani_);
  gifani_->setMovie(movie_);
  gifani_->hide();
  image2_ = new Picture(QStringLiteral(":/lumbra/send.png"), {42, 39, 28, 27}, this);
  image5_ = new Picture(QStringLiteral(":/lumbra/hide-arrow.png"), {0, 56, 14, 7}, this);
  image5_->hide();
  image6_ = new Picture(QStringLiteral(":/lumbra/cancel.png"), {0, 166, 25, 25}, this);
  listBox1_ = new QListWidget(this);
  listBox1_->setGeometry(0, 65, 177, 0);
  listBox1_->setSelectionMode(QAbstractItemView::SingleSelection);
  listBox1_->setFont(tahoma11());
  listBox1_->setUniformItemSizes(true);
  listBox1_->setFrameShape(QFrame::NoFrame);
  listBox1_->setStyleSheet(QStringLiteral("QListWidget::item { height: 13px; padding: 0px; }"));
  listBox1_->hide();

  connect(image1_, &Picture::pressed, this, &TForm1::startMove);
  connect(image1_, &Picture::entered, this, &TForm1::Image1MouseEnter);
  connect(image1_, &Picture::left, this, &TForm1::Image1MouseLeave);
  connect(image3_, &Picture::clicked, this, &TForm1::Image3Click);
  connect(image3_, &Picture::entered, this, &TForm1::Image1MouseEnter);
  connect(image3_, &Picture::left, this, &TForm1::Image1MouseLeave);
  connect(image5_, &Picture::clicked, this, &TForm1::Image5Click);
  connect(image5_, &Picture::entered, this, &TForm1::Image1MouseEnter);
  connect(image5_, &Picture::left, this, &TForm1::Image1MouseLeave);
  // The send picture has hover handlers of its own, with the same values.
  connect(image2_, &Picture::clicked, this, &TForm1::Image2Click);
  connect(image2_, &Picture::entered, this, &TForm1::Image1MouseEnter);
  connect(image2_, &Picture::left, this, &TForm1::Image1MouseLeave);
  connect(image6_, &Picture::clicked, this, &TForm1::Button1Click);

  // Without a notification area nothing could bring a hidden widget back: no hide arrow there.
  image3_->setVisible(options_.trayAvailable);
}

void TForm1::createTray() {
  QAction* settingsItem = popupMenu2_.addAction(QStringLiteral("Settings"));
  QAction* exitItem = popupMenu2_.addAction(QStringLiteral("Exit"));
  connect(settingsItem, &QAction::triggered, this, &TForm1::Setings1Click);
  connect(exitItem, &QAction::triggered, this, &TForm1::Exit1Click);
  trayIcon1_.setIcon(programIcon());
  trayIcon1_.setToolTip(kApplicationTitle);
  trayIcon1_.setContextMenu(&popupMenu2_);
  connect(&trayIcon1_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger) TrayIcon1Click();
          });
  if (options_.trayAvailable) trayIcon1_.show();
}

void TForm1::FormCreate() {
  try {
    settings::createEmptyIfMissing(options_.confFile);
  } catch (const port::Error& error) {
    // The rest of the creation (the listener, accepting drops) does not happen.
    reportError(QString::fromUtf8(error.what()));
    return;
  }
  listenerAddress_ = options_.transferAddress ? *options_.transferAddress : options_.localAddress();
  listenerReady_ = true;
  setAcceptDrops(true);
}

void TForm1::activateTransferListener() {
  if (!listenerReady_ || listener_) return;
  static const settings::SharedText kNoFolder;
  incoming_ = std::make_unique<transfer::IncomingHandler>(
      options_.receiveFolder ? *options_.receiveFolder : kNoFolder, mesg_, options_.incoming);
  port::TcpListener::Options listen;
  listen.address = listenerAddress_;
  listen.port = options_.transferPort;
  listener_ = std::make_unique<port::TcpListener>(
      listen, [handler = incoming_.get()](port::TcpStream& stream) {
        return handler->TcpServer1Accept(stream);
      });
  listener_->start();
}

void TForm1::FormActivate() {
  // No taskbar button: the widget is a tool window. The topmost band follows the settings
  // window's check box (not the stored setting), read at every show and (de)activation.
  bool ontop = form2_ ? form2_->ontopChecked() : true;
  if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) == ontop) return;
  // Changed on the mapped window in place (a widget's own setWindowFlag would hide and show it
  // again); the widget's record is kept in step so that a later show maps it the same way.
  overrideWindowFlags(windowFlags().setFlag(Qt::WindowStaysOnTopHint, ontop));
  if (QWindow* window = windowHandle()) window->setFlag(Qt::WindowStaysOnTopHint, ontop);
}

void TForm1::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange) FormActivate();
  QWidget::changeEvent(event);
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  FormActivate();
  updateInputMask();
}

void TForm1::startMove(Qt::MouseButton button) {
  // The right button is left to the context menu (the peer menu).
  if (button != Qt::LeftButton) return;
  if (QWindow* window = windowHandle()) window->startSystemMove();
}

void TForm1::mousePressEvent(QMouseEvent* event) {
  // Presses on the busy animation (and on the form itself) move the widget too.
  startMove(event->button());
  QWidget::mousePressEvent(event);
}

void TForm1::setOpacity(int value) { setWindowOpacity(value / 255.0); }

bool TForm1::animationRunning() const { return movie_->state() == QMovie::Running; }

void TForm1::Image1MouseEnter() {
  if (!animationRunning()) setOpacity(kHoverOpacity);
}

void TForm1::Image1MouseLeave() {
  if (!animationRunning()) setOpacity(kRestOpacity);
}

void TForm1::Image2Click() { popUpPeerMenu(QCursor::pos()); }

void TForm1::contextMenuEvent(QContextMenuEvent* event) { popUpPeerMenu(event->globalPos()); }

void TForm1::popUpPeerMenu(QPoint at) {
  popupMenu1_.popup(at);
  emit peerMenuShown(at);
}

void TForm1::setPeerMenu(const std::vector<discovery::PeerMenuItem>& items) {
  popupMenu1_.clear();
  for (const discovery::PeerMenuItem& item : items) {
    QAction* action = popupMenu1_.addAction(QString::fromStdString(item.caption));
    action->setEnabled(item.enabled);
    if (!item.enabled) continue;  // the placeholder "----"
    action->setToolTip(QString::fromStdString(item.hint));
    connect(action, &QAction::triggered, this,
            [this, address = item.hint] { chengeclient(address); });
  }
  if (!options_.trayAvailable) appendProgramItems(popupMenu1_);
}

void TForm1::appendProgramItems(QMenu& menu) {
  menu.addSeparator();
  connect(menu.addAction(QStringLiteral("Settings")), &QAction::triggered, this,
          &TForm1::Setings1Click);
  connect(menu.addAction(QStringLiteral("Exit")), &QAction::triggered, this, &TForm1::Exit1Click);
}

void TForm1::Image3Click() {
  setWindowState(windowState() | Qt::WindowMinimized);
  hide();
}

void TForm1::TrayIcon1Click() {
  if (windowState() & Qt::WindowMinimized) {
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    showNormal();
    activateWindow();
  } else {
    Image3Click();
  }
}

void TForm1::Setings1Click() {
  if (form2_ && !form2_->isVisible()) form2_->show();
}

void TForm1::Exit1Click() { close(); }

void TForm1::closeEvent(QCloseEvent* event) {
  FormClose();
  QWidget::closeEvent(event);
  if (options_.onClosed) options_.onClosed();
}

void TForm1::FormClose() {
  if (!form2_) return;
  // The normal position, also while the widget is hidden in the notification area.
  form2_->conf().setFormtop(y());
  form2_->conf().setFormleft(x());
  form2_->saveSettings();  // a failure is shown; the program ends all the same
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  for (const QUrl& url : event->mimeData()->urls()) {
    if (url.isLocalFile()) return event->acceptProposedAction();
  }
}

void TForm1::dropEvent(QDropEvent* event) {
  filesdropped(event->mimeData()->urls());
  event->acceptProposedAction();
}

void TForm1::filesdropped(const QList<QUrl>& urls) {
  for (const QUrl& url : urls) {
    if (!url.isLocalFile()) continue;
    filelist().push_back(url.toLocalFile().left(kMaxDroppedPathLength).toStdString());
  }
  popUpPeerMenu(QCursor::pos());
}

void TForm1::Timer1Timer() {
  try {
    presence_->tick();
  } catch (const port::Error& error) {
    // Without a network every tick fails: one box at a time, not a growing stack of them.
    if (presenceErrorShown_) return;
    presenceErrorShown_ = true;
    reportError(QString::fromUtf8(error.what()));
    presenceErrorShown_ = false;
  }
}

void TForm1::Timer2Timer() { presence_->sweep(); }

void TForm1::Timer3Timer() {
  timer3_.stop();
  for (const transfer::PendingMessage& message : mesg_.takeAll()) {
    if (message.text.empty()) continue;
    auto* window = new TForm5(message);
    window->show();
    emit messageOpened(window);
  }
}

void TForm1::reportError(const QString& text) {
  if (options_.reportError) {
    options_.reportError(text);
  } else {
    showError(text);
  }
}

void TForm1::updateInputMask() {
  // Mouse input passes to the desktop wherever no picture or control is shown.
  QRegion region;
  for (QWidget* child : {static_cast<QWidget*>(image1_), static_cast<QWidget*>(image3_),
                         static_cast<QWidget*>(gifani_), static_cast<QWidget*>(image2_),
                         static_cast<QWidget*>(image5_), static_cast<QWidget*>(image6_)}) {
    if (child->isHidden()) continue;
    QPixmap pixmap =
        child == gifani_ ? movie_->currentPixmap() : static_cast<Picture*>(child)->pixmap();
    if (pixmap.isNull()) {
      region += child->geometry();
      continue;
    }
    QBitmap shape = QBitmap::fromImage(pixmap.toImage().scaled(child->size()).createAlphaMask());
    region += QRegion(shape).translated(child->pos());
  }
  if (!listBox1_->isHidden()) region += listBox1_->geometry();
  setMask(region);
}

}  // namespace lumbra::ui
