/*
 * Builds two message windows on a shared frameless base: a compose window that answers for its
 * worker id, and a read-only window showing a received message. MessageWindowBase gives both a
 * fixed 350x230 background picture that drags the window, a grey-on-white text area and a helper
 * for picture buttons. TForm4 sends the send button, the close button and any other close through
 * answer, so send2form_ runs at most once per window. TForm5 fills its text with the lines
 * messageWindowLines builds.
 */
#include "ui/message_windows.h"

#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QWindow>

#include "ui/picture.h"
#include "ui/window_style.h"

namespace lumbra::ui {

MessageWindowBase::MessageWindowBase(int fontPixels, bool readOnly, QPoint screenPlace)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::Tool) {
  // The widget deletes itself when closed, so no pointer to it may be used after close().
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedSize(350, 230);
  move(screenPlace);
  image1_ = new Picture(QStringLiteral(":/lumbra/message-background.png"), {0, 0, 350, 230}, this);
  connect(image1_, &Picture::pressed, this, [this] {
    // The frameless window has no title bar, so pressing the background hands the move to the
    // window system; windowHandle can be null before the window is shown.
    if (windowHandle()) windowHandle()->startSystemMove();
  });
  memo1_ = new QPlainTextEdit(this);
  memo1_->setGeometry(24, 15, 305, 146);
  memo1_->setFrameShape(QFrame::NoFrame);
  memo1_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo1_->setReadOnly(readOnly);
  memo1_->setFont(verdana(fontPixels));
  QPalette colours = memo1_->palette();
  colours.setColor(QPalette::Text, QColor(128, 128, 128));
  colours.setColor(QPalette::Base, Qt::white);
  memo1_->setPalette(colours);
}

Picture* MessageWindowBase::addButton(const QString& resource, const QRect& geometry) {
  return new Picture(resource, geometry, this);
}

TForm4::TForm4(int id, Answer send2form)
    : MessageWindowBase(13, false, {646, 273}), id_(id), send2form_(std::move(send2form)) {
  setWindowTitle(QStringLiteral("Send message"));
  connect(addButton(QStringLiteral(":/lumbra/button-send.png"), {111, 185, 103, 33}),
          &Picture::clicked, this, &TForm4::Image2Click);
  connect(addButton(QStringLiteral(":/lumbra/button-close.png"), {220, 185, 110, 35}),
          &Picture::clicked, this, &TForm4::Image3Click);
  Memo1()->setFocus();
}

void TForm4::Image2Click() {
  // Lines are separated by CR LF, as a Windows peer types them; no line end is added at the end.
  answer(Memo1()->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n")).toStdString());
  close();
}

void TForm4::Image3Click() {
  answer(std::string(transfer::kComposeClosed));
  close();
}

void TForm4::closeEvent(QCloseEvent* event) {
  // Closed some other way (the window manager): the prepared send must not wait for ever.
  answer(std::string(transfer::kComposeClosed));
  QWidget::closeEvent(event);
}

// Image2Click and Image3Click call close(), which also runs closeEvent; answered_ stops that
// second call from reporting kComposeClosed after the first answer.
void TForm4::answer(const std::string& text) {
  if (answered_) return;
  answered_ = true;
  if (send2form_) send2form_(text, id_);
}

TForm5::TForm5(const transfer::PendingMessage& message) : MessageWindowBase(16, true, {682, 258}) {
  setWindowTitle(QString::fromStdString("Message from " + message.senderName() + message.host));
  QStringList lines;
  for (const std::string& line : messageWindowLines(message)) {
    lines << QString::fromStdString(line);
  }
  Memo1()->setPlainText(lines.join(QLatin1Char('\n')));
  connect(addButton(QStringLiteral(":/lumbra/button-close.png"), {220, 185, 110, 35}),
          &Picture::clicked, this, &TForm5::Image2Click);
}

void TForm5::Image2Click() { close(); }

// Example: text "a\r\nb\n" gives the heading line, an empty line, "a", "b", then " "; a lone CR or
// LF also ends a line.
std::vector<std::string> messageWindowLines(const transfer::PendingMessage& message) {
  const std::string& text = message.text;
  std::vector<std::string> lines{"Message from " + message.senderName() + ":", ""};
  std::string line;
  bool open = false;  // whether the text after the last line end holds a line
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      // A CR LF pair counts as a single line end, so text with Windows line ends yields no extra
      // empty lines.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.push_back(std::move(line));
      line.clear();
      open = false;
    } else {
      line += c;
      open = true;
    }
  }
  // A last line with no line end after it is kept; open is false right after a line end, so a
  // trailing line end adds no empty line.
  if (open) lines.push_back(std::move(line));
  lines.push_back(" ");
  return lines;
}

}  // namespace lumbra::ui
