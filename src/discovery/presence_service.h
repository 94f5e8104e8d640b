#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "discovery/peer_table.h"
#include "discovery/presence.h"
#include "discovery/presence_inbox.h"
#include "port/task_queue.h"
#include "port/udp_socket.h"

namespace lumbra::discovery {

// Peer discovery wired together for an owner (the desktop program, lumbra-cli): the listener
// that hears presence datagrams, the broadcaster that sends ours, and the peer table they
// feed. Accepted announcements reach the table through post, on the owner's thread, in the
// order they arrived, gathered in a bounded inbox (see PresenceInbox): however many datagrams
// arrive, at most one task waits on the owner's queue. The owner drives the two timers: tick()
// every kAnnounceIntervalMs and sweep() every kSweepIntervalMs.
//
// Construction binds the listener and opens the broadcaster; destruction stops the listener
// first and waits for its threads. Announcements posted but not yet run when the service is
// destroyed are dropped when they run.
//
// REQUIRES: tick(), sweep(), table() and destruction happen on the owner's thread, the one
// that runs what post hands over.
class PresenceService {
 public:
  static constexpr int kAnnounceIntervalMs = 3000;  // Timer1
  static constexpr int kSweepIntervalMs = 20000;    // Timer2

  struct Options {
    // Where to listen: the presence port on every local address by default; tests use
    // 127.0.0.1 and port 0.
    port::UdpListener::Where listen;
    // Where tick() sends: the limited broadcast to the presence port by default. Port 0 means
    // the port the listener got (tests send to themselves).
    std::string broadcastAddress = port::kLimitedBroadcast;
    uint16_t broadcastPort = port::kPresenceUdpPort;
    // Read at every tick, on the owner's thread.
    TextSource displayName;
    TextSource computerName = ReadComputerName;
    // Read at every tick and for every received payload, on the receiving threads too:
    // must be thread-safe.
    TextSource localAddress = GetLocalIP;
    // Hands work to the owner's thread. Required; called on the receiving threads, so it
    // must be thread-safe (a TaskQueue's poster, a queued call in the app).
    port::PostFn post;
    Clock clock = localNow;
    PeerTable::MenuFn onMenuRebuilt;
  };

  // Throws port::BindError when the listener cannot be bound (the port is taken: another copy
  // runs), port::SocketError when a socket cannot be opened.
  explicit PresenceService(Options options);
  ~PresenceService();
  PresenceService(const PresenceService&) = delete;
  PresenceService& operator=(const PresenceService&) = delete;

  // Timer1: broadcasts one presence datagram. Throws port::SocketError when the send fails
  // (no network, for instance); nothing else changes and the next tick tries again.
  void tick();

  // Timer2: the expiry sweep.
  void sweep();

  PeerTable& table() { return *table_; }
  const PeerTable& table() const { return *table_; }

  uint16_t listeningPort() const { return listener_->port(); }
  PresenceInbox::Stats inboxStats() const { return inbox_->stats(); }

 private:
  Options options_;
  std::shared_ptr<PeerTable> table_;
  port::UdpBroadcaster broadcaster_;
  PresenceAnnouncer announcer_;
  std::shared_ptr<PresenceInbox> inbox_;
  PresenceReceiver receiver_;
  std::unique_ptr<port::UdpListener> listener_;  // last: stopped before the rest goes
};

}  // namespace lumbra::discovery
