#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace lumbra::transfer {

// One text message received in a session, waiting to be shown.
struct PendingMessage {
  std::string text;  // may be empty; the owner shows only messages with text
  std::string name;  // the sender name exactly as the session held it, normally ending in "\"
  std::string host;  // the peer's address as dotted-decimal text

  // The name as a person reads it: without the "\" the session added; an empty name stays
  // empty.
  std::string senderName() const;
};

// The pending messages (`mesg`): connection threads append, the owner's UI thread takes them
// all out. One lock guards the list, so an append is seen whole or not at all and nothing is
// lost between taking and clearing.
//
// The owner learns that there is something to take through the callback set with onQueued.
// It runs on the appending thread, outside the lock, whenever an append finds the list empty:
// while messages wait untaken a request to take them is already under way, so a flood of
// messages does not become a flood of requests. The owner must therefore call takeAll() after
// each call of the callback (typically by posting that to its UI thread).
//
// Thread-safe.
class PendingMessages {
 public:
  using Callback = std::function<void()>;

  // Sets the callback; set it before the first session starts.
  void onQueued(Callback callback);

  void append(PendingMessage message);

  // Everything appended so far, in the order appended; the list is left empty.
  std::vector<PendingMessage> takeAll();

 private:
  std::mutex mutex_;
  std::vector<PendingMessage> messages_;
  Callback onQueued_;
};

}  // namespace lumbra::transfer
