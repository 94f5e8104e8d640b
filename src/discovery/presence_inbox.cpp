#include "discovery/presence_inbox.h"

namespace lumbra::discovery {

PresenceInbox::PresenceInbox(port::PostFn post, std::weak_ptr<PeerTable> table, size_t capacity)
    : post_(std::move(post)), table_(std::move(table)), capacity_(capacity) {}

void PresenceInbox::add(Announcement fields) {
  if (fields.ipadr.empty()) return;
  {
    std::lock_guard lock(mutex_);
    auto found = where_.find(fields.ipadr);
    if (found != where_.end()) {
      pending_[found->second] = {std::move(fields), true};
    } else if (pending_.size() >= capacity_) {
      ++stats_.dropped;
      return;
    } else {
      where_.emplace(fields.ipadr, pending_.size());
      pending_.push_back({std::move(fields), false});
      stats_.highWater = std::max(stats_.highWater, pending_.size());
    }
    if (drainQueued_) return;
    drainQueued_ = true;
    ++stats_.drainsPosted;
  }
  // Posted outside the lock: the owner's post may take locks of its own.
  post_([inbox = weak_from_this()] {
    if (auto alive = inbox.lock()) alive->drain();
  });
}

void PresenceInbox::drain() {
  std::vector<Pending> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(pending_);
    where_.clear();
    // From here on, a new arrival queues a new drain: nothing waits behind this one.
    drainQueued_ = false;
  }
  auto table = table_.lock();
  if (!table) return;
  for (const Pending& entry : batch) {
    table->apply(entry.latest);
    if (entry.heardAgain) table->apply(entry.latest);
  }
}

PresenceInbox::Stats PresenceInbox::stats() const {
  std::lock_guard lock(mutex_);
  Stats now = stats_;
  now.pending = pending_.size();
  return now;
}

}  // namespace lumbra::discovery
