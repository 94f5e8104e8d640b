#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "discovery/peer_table.h"
#include "discovery/presence.h"
#include "port/task_queue.h"

namespace lumbra::discovery {

// Where the receiving threads leave accepted announcements for the owner's thread. A flood of
// datagrams (a broken or hostile peer, a broadcast storm) must not become a flood of tasks on
// the owner's queue, nor unbounded memory: the inbox keeps, per address, only the latest
// announcement not yet applied and whether it was heard more than once, in the order each
// address was first heard, at most `capacity` addresses (further new addresses are dropped
// until the owner catches up: a live peer announces again every few seconds). At most one
// drain task is queued on the owner's thread at any time; it applies everything pending to
// the table.
//
// For the table this is the same as applying every announcement in turn: a later announcement
// from an address overwrites all an earlier one set (names, liveness), and new addresses take
// slots in the order they were first heard. An address heard more than once is applied twice:
// a new peer's first announcement marks it as long silent and only the next one stamps the
// time, so a peer heard twice must not look as if heard once. Only intermediate menu rebuilds
// are skipped.
//
// Thread-safe: add() may run on several receiving threads at once. The drain runs on the
// owner's thread; a drain task that runs after the inbox is gone does nothing.
class PresenceInbox : public std::enable_shared_from_this<PresenceInbox> {
 public:
  // Enough for every slot of the table twice over; each entry holds at most one datagram's
  // worth of text, so the inbox stays within a few MiB whatever arrives.
  static constexpr size_t kDefaultCapacity = 2 * kUserSlots;

  struct Stats {
    size_t pending = 0;       // addresses waiting now
    size_t highWater = 0;     // most addresses ever waiting at once
    size_t dropped = 0;       // announcements of new addresses dropped because the inbox was full
    size_t drainsPosted = 0;  // drain tasks handed to post
  };

  // REQUIRES: created through std::make_shared (the drain task holds a weak reference).
  PresenceInbox(port::PostFn post, std::weak_ptr<PeerTable> table,
                size_t capacity = kDefaultCapacity);

  // On a receiving thread: keeps fields as its address's latest announcement and posts a
  // drain unless one is queued already. An announcement without an address is dropped (the
  // table would drop it too).
  void add(Announcement fields);

  Stats stats() const;

 private:
  void drain();  // on the owner's thread

  const port::PostFn post_;
  const std::weak_ptr<PeerTable> table_;
  const size_t capacity_;

  mutable std::mutex mutex_;
  struct Pending {
    Announcement latest;
    bool heardAgain = false;
  };
  std::vector<Pending> pending_;                   // first-heard order
  std::unordered_map<std::string, size_t> where_;  // address -> index in pending_
  bool drainQueued_ = false;
  Stats stats_;
};

}  // namespace lumbra::discovery
