#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "transfer/message_event.h"
#include "transfer/pending_messages.h"

class QPlainTextEdit;

namespace lumbra::ui {

class Picture;

// The compose window and the message window share their look: a borderless 350 x 230 window
// with see-through corners, the speech-bubble background, a text area on the bubble and picture
// buttons below it. Moved by dragging the background; released when closed.
class MessageWindowBase : public QWidget {
  Q_OBJECT

 public:
  QPlainTextEdit* Memo1() const { return memo1_; }

 protected:
  MessageWindowBase(int fontPixels, bool readOnly, QPoint screenPlace);
  Picture* addButton(const QString& resource, const QRect& geometry);

 private:
  Picture* image1_;
  QPlainTextEdit* memo1_;
};

// TForm4, the compose window: the text that goes with a prepared send. Send starts the send,
// Close discards it; either way the window answers send2form exactly once and closes.
class TForm4 : public MessageWindowBase {
  Q_OBJECT

 public:
  // The typed text, or transfer::kComposeClosed when the user closed the window.
  using Answer = transfer::TMessageEvent;
  TForm4(int id, Answer send2form);

  int id() const { return id_; }
  void Image2Click();  // Send
  void Image3Click();  // Close

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void answer(const std::string& text);

  int id_;
  Answer send2form_;
  bool answered_ = false;
};

// TForm5, the message window: one received text, read-only.
class TForm5 : public MessageWindowBase {
  Q_OBJECT

 public:
  explicit TForm5(const transfer::PendingMessage& message);
  void Image2Click();  // Close
};

// The lines a message window shows: a heading with the sender's name, an empty line, the
// message's lines (CR LF, a lone CR and a lone LF each end a line) and a last line of a single
// space.
std::vector<std::string> messageWindowLines(const transfer::PendingMessage& message);

}  // namespace lumbra::ui
