/*
 * Guards the message list with one mutex. Append notifies the owner only when the list goes from
 * empty to non-empty, and takeAll swaps the whole list out.
 */
#include "transfer/pending_messages.h"

#include "transfer/record_words.h"

namespace lumbra::transfer {

std::string PendingMessage::senderName() const {
  if (!name.empty() && name.back() == kNameSeparator) return name.substr(0, name.size() - 1);
  return name;
}

void PendingMessages::onQueued(Callback callback) {
  std::lock_guard lock(mutex_);
  onQueued_ = std::move(callback);
}

void PendingMessages::append(PendingMessage message) {
  Callback notify;
  {
    std::lock_guard lock(mutex_);
    if (messages_.empty()) notify = onQueued_;
    messages_.push_back(std::move(message));
  }
  // Called outside the lock, so the callback may call takeAll without deadlocking.
  if (notify) notify();
}

std::vector<PendingMessage> PendingMessages::takeAll() {
  std::vector<PendingMessage> taken;
  std::lock_guard lock(mutex_);
  taken.swap(messages_);
  return taken;
}

}  // namespace lumbra::transfer
