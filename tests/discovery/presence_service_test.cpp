/*
 * Tests PresenceService over loopback UDP. Each service binds a port, announces through tick(),
 * and passes received payloads to its owner only as tasks given to Options::post, so the peer
 * table changes only while the owner's TaskQueue runs. The tests drive delivery with runUntil and
 * runFor, then inspect the table's users() and menu(). They cover dropping of the service's own
 * address, send and bind failures, tasks that outlive the service, and a high-rate burst. Options
 * come from loopbackOptions and are then overridden field by field before being moved into the
 * service.
 */
#include "discovery/presence_service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "port/task_queue.h"
#include "port/udp_socket.h"
#include "support/counting_poster.h"
#include "support/private_namespace.h"

namespace lumbra::discovery {
namespace {

using Options = PresenceService::Options;

// Upper bound for every wait on the network or the queue; runUntil gives false once it passes, so
// a lost datagram fails the test instead of hanging it.
constexpr int kWaitMs = 5000;

// Options for a service on loopback and an ephemeral port, sending to sendPort (0: itself),
// claiming address as its own.
Options loopbackOptions(port::TaskQueue& queue, std::string name, std::string address,
                        uint16_t sendPort = 0) {
  Options options;
  // Port 0 lets the system pick a free port; tests read it back with listeningPort() to aim other
  // senders at it.
  options.listen = {"127.0.0.1", 0};
  options.broadcastAddress = "127.0.0.1";
  options.broadcastPort = sendPort;
  // Each source is called when needed, and capturing by value fixes its answer for the service's
  // lifetime; tests that need a changing answer replace the field with a lambda capturing by
  // reference.
  options.displayName = [name] { return name; };
  options.computerName = [] { return std::string("PC"); };
  options.localAddress = [address] { return address; };
  // Received payloads reach the table only through tasks posted here, so the table changes on
  // whichever thread runs this queue.
  options.post = queue.poster();
  return options;
}

std::vector<PeerMenuItem> liveMenu(const PresenceService& service) {
  return service.table().menu();
}

TEST(PresenceServiceTest, AnnouncementReachesTheOtherTableThroughItsQueue) {
  port::TaskQueue bobQueue;
  std::vector<std::vector<PeerMenuItem>> bobMenus;
  Options bobOptions = loopbackOptions(bobQueue, "bob", "10.213.0.2");
  bobOptions.onMenuRebuilt = [&](const std::vector<PeerMenuItem>& menu) {
    bobMenus.push_back(menu);
  };
  PresenceService bob(std::move(bobOptions));

  port::TaskQueue aliceQueue;
  PresenceService alice(loopbackOptions(aliceQueue, "alice", "10.213.0.1", bob.listeningPort()));
  alice.tick();

  // The menu callback must fire on the thread calling runUntil, not on the service's receiving
  // thread.
  std::thread::id owner = std::this_thread::get_id();
  ASSERT_TRUE(bobQueue.runUntil([&] { return !bobMenus.empty(); }, kWaitMs));
  EXPECT_EQ(std::this_thread::get_id(), owner);
  EXPECT_EQ(bobMenus.back(), (std::vector<PeerMenuItem>{{"alice", "10.213.0.1", true}}));
  // Bob's first slot holds alice, with the computer name from her datagram and the starting time
  // kNewPeerTime.
  const Tuser& slot = bob.table().users()[0];
  EXPECT_EQ(slot.compname, "PC");
  EXPECT_EQ(slot.time, kNewPeerTime);
  // Alice heard nothing, so her menu is a single placeholder item that is not live.
  EXPECT_EQ(liveMenu(alice), (std::vector<PeerMenuItem>{{"----", "", false}}));
}

TEST(PresenceServiceTest, OwnAnnouncementsComeBackAndAreDropped) {
  port::TaskQueue queue;
  std::atomic<int> addressReads = 0;
  Options options = loopbackOptions(queue, "me", "10.213.0.1");
  options.localAddress = [&] {
    ++addressReads;
    return std::string("10.213.0.1");
  };
  PresenceService me(std::move(options));
  me.tick();  // one read for the datagram, one when it comes back
  me.tick();
  // Four reads are expected: each of the two ticks reads the address once to build its datagram,
  // and once more when the receiver sees it come back. Polling is needed because the second reads
  // happen on another thread.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (addressReads < 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(addressReads, 4);
  // No task is expected to run, because payloads carrying the service's own address are dropped
  // before anything is posted.
  EXPECT_EQ(queue.runFor(50), 0) << "nothing reaches the table";
  EXPECT_FALSE(me.table().users()[0].live);
}

TEST(PresenceServiceTest, PayloadsReachTheTableInArrivalOrder) {
  port::TaskQueue queue;
  PresenceService service(loopbackOptions(queue, "me", "10.213.0.1"));
  port::UdpBroadcaster sender;
  const std::vector<std::string> names = {"d", "a", "c", "b", "e"};
  for (size_t i = 0; i < names.size(); ++i) {
    sender.send(presenceText(names[i], "PC", "10.213.0." + std::to_string(10 + i)), "127.0.0.1",
                service.listeningPort());
  }
  ASSERT_TRUE(
      queue.runUntil([&] { return service.table().menu().size() == names.size(); }, kWaitMs));
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(service.table().menu()[i].caption, names[i]);
}

TEST(PresenceServiceTest, SweepExpiresOnTheServicesClock) {
  port::TaskQueue queue;
  // The test owns the clock through options.clock, so expiry needs no real waiting.
  double now = 45000.0;
  Options options = loopbackOptions(queue, "me", "10.213.0.1");
  options.clock = [&] { return now; };
  PresenceService service(std::move(options));
  // Applied straight to the table, bypassing UDP and the queue.
  service.table().apply({"alice", "PC", "10.213.0.5"});
  service.table().apply({"alice", "PC", "10.213.0.5"});
  // Advances the service's clock by 31/86400 of its unit; sweep() must then find alice too old and
  // clear live.
  now += 31.0 / 86400.0;
  service.sweep();
  EXPECT_FALSE(service.table().users()[0].live);
}

TEST(PresenceServiceTest, FailedTickThrowsAndTheNextOneWorks) {
  port::TaskQueue bobQueue;
  PresenceService bob(loopbackOptions(bobQueue, "bob", "10.213.0.2"));
  port::TaskQueue aliceQueue;
  std::string name(70000, 'x');  // longer than any datagram
  Options options = loopbackOptions(aliceQueue, "", "10.213.0.1", bob.listeningPort());
  options.displayName = [&] { return name; };
  PresenceService alice(std::move(options));
  // The oversized datagram makes the send fail, and the SocketError comes out of tick().
  EXPECT_THROW(alice.tick(), port::SocketError);
  // displayName is read again at the next tick, so that tick sends a normal datagram and bob
  // receives it; one failed send leaves the service usable.
  name = "alice";
  alice.tick();
  EXPECT_TRUE(bobQueue.runUntil([&] { return bob.table().users()[0].live; }, kWaitMs));
}

TEST(PresenceServiceTest, SecondServiceOnThePortFailsToStart) {
  port::TaskQueue queue;
  PresenceService first(loopbackOptions(queue, "a", "10.213.0.1"));
  Options options = loopbackOptions(queue, "b", "10.213.0.1");
  // Reusing the first service's bound port makes the constructor throw BindError.
  options.listen.port = first.listeningPort();
  EXPECT_THROW(PresenceService{std::move(options)}, port::BindError);
}

TEST(PresenceServiceTest, AnnouncementsLeftInTheQueueAfterDestructionAreHarmless) {
  std::mutex mutex;
  std::vector<port::Task> held;
  Options options;
  {
    // This queue only fills the other fields; its poster is replaced below, so the destroyed queue
    // is never used.
    port::TaskQueue unused;
    options = loopbackOptions(unused, "me", "10.213.0.1");
  }
  // Holds posted tasks instead of running them, so one can be run after the service is gone.
  options.post = [&](port::Task task) {
    std::lock_guard lock(mutex);
    held.push_back(std::move(task));
  };
  auto service = std::make_unique<PresenceService>(std::move(options));
  port::UdpBroadcaster().send(presenceText("alice", "PC", "10.213.0.5"), "127.0.0.1",
                              service->listeningPort());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  for (;;) {
    {
      // Checked under the same mutex that post takes, because the task is pushed from the
      // receiving thread.
      std::lock_guard lock(mutex);
      if (!held.empty() || std::chrono::steady_clock::now() > deadline) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The service and its table are destroyed while the posted task is still held.
  service.reset();
  ASSERT_EQ(held.size(), 1u);
  held[0]();  // the table is gone: nothing happens
}

// A burst of 100 000 datagrams from 200 peers: the owner's queue never holds more than one
// task of the service, a task the owner posts meanwhile runs promptly, the inbox stays within
// its bound, and the table holds each peer's last word afterwards.
TEST(PresenceServiceTest, ABurstOfDatagramsNeitherFloodsTheOwnerNorSpoilsTheTable) {
  constexpr int kPeers = 200, kDatagrams = 100000;
  port::TaskQueue queue;
  // Wraps queue to record how many service tasks wait at once; mostWaiting() reads that back at
  // the end.
  testing::CountingPoster counting(queue);
  Options options = loopbackOptions(queue, "me", "10.213.0.1");
  options.post = counting.poster();
  // Read once per received payload, so heard counts how much of the burst reached the receiver.
  std::atomic<int> heard = 0;
  options.localAddress = [&] {
    ++heard;
    return std::string("10.213.0.1");
  };
  PresenceService service(std::move(options));
  auto addressOf = [](int i) { return "10.213.1." + std::to_string(i); };

  std::atomic<bool> burstDone = false;
  std::thread flood([&] {
    port::UdpBroadcaster sender;
    for (int i = 0; i < kDatagrams; ++i) {
      // The 100 000 datagrams cycle through 200 addresses, so each address is sent 500 times, each
      // time under a new name.
      int p = i % kPeers;
      sender.send(presenceText("burst" + std::to_string(i), "PC", addressOf(p)), "127.0.0.1",
                  service.listeningPort());
    }
    burstDone = true;
  });
  // The owner goes on with its own work: a task it posts must not wait behind the burst.
  using Clock = std::chrono::steady_clock;
  Clock::duration slowest{};
  int probes = 0;
  while (!burstDone) {
    auto posted = Clock::now();
    Clock::time_point ran;
    // Each probe measures posting-to-running delay for an owner task queued alongside the
    // service's; slowest keeps the worst.
    queue.post([&] { ran = Clock::now(); });
    queue.runPending();
    slowest = std::max(slowest, ran - posted);
    ++probes;
    // Lets the service's posted tasks run between probes, as the owner's loop would.
    queue.runFor(2);
  }
  flood.join();
  EXPECT_GT(heard.load(), 1000) << "the burst reached the receiver";
  EXPECT_GT(probes, 0);
  EXPECT_LT(slowest, std::chrono::milliseconds(250));

  // Each peer's last word. UDP may lose datagrams when the receiving thread falls behind (a
  // busy machine): like a live peer, which announces again every few seconds, the round is
  // repeated until it has arrived.
  auto settled = [&] {
    // Settled only when there is exactly one menu item per peer and every caption comes from the
    // last round; a burst name left over means that peer's last datagram was lost.
    const auto& menu = service.table().menu();
    if (menu.size() != static_cast<size_t>(kPeers)) return false;
    for (const PeerMenuItem& item : menu) {
      if (!item.caption.starts_with("last")) return false;
    }
    return true;
  };
  port::UdpBroadcaster sender;
  bool arrived = false;
  for (int round = 0; round < 20 && !arrived; ++round) {
    for (int p = 0; p < kPeers; ++p) {
      sender.send(presenceText("last" + std::to_string(p), "PC", addressOf(p)), "127.0.0.1",
                  service.listeningPort());
      // A short pause every ten sends gives the receiving thread room to keep up.
      if (p % 10 == 9) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    arrived = queue.runUntil(settled, 500);
  }
  EXPECT_TRUE(arrived);
  std::set<std::string> seen;
  for (const PeerMenuItem& item : service.table().menu()) {
    EXPECT_EQ(item.caption, "last" + item.hint.substr(item.hint.rfind('.') + 1)) << item.hint;
    EXPECT_TRUE(seen.insert(item.hint).second) << "twice: " << item.hint;
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kPeers));
  PresenceInbox::Stats stats = service.inboxStats();
  // highWater is the most payloads the inbox held at once; even after 100 000 sends it must stay
  // within the peer count, with none dropped.
  EXPECT_LE(stats.highWater, static_cast<size_t>(kPeers));
  EXPECT_EQ(stats.dropped, 0u);
  EXPECT_LE(counting.mostWaiting(), 1) << "the owner's queue was flooded";
}

// The defaults: the presence port on every address, the limited broadcast, the host's own
// address, in a network of the test's own.
TEST(PresenceServiceTest, DefaultsHearOwnBroadcastAndDropIt) {
  // Creating a network namespace needs root, so the test is skipped otherwise.
  if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  auto result = testing::inPrivateNetwork([] {
    port::TaskQueue queue;
    std::atomic<int> filtered = 0;
    std::thread::id owner = std::this_thread::get_id();
    Options options;
    options.displayName = [] { return std::string("me"); };
    options.localAddress = [&] {
      // Reads off the owner thread come from the receiver, one per payload it checks.
      if (std::this_thread::get_id() != owner) ++filtered;
      return GetLocalIP();
    };
    options.post = queue.poster();
    PresenceService service(std::move(options));
    std::string out = std::to_string(service.listeningPort()) + " " + GetLocalIP();
    service.tick();
    // An announcement from another host on the same network goes into the table.
    port::UdpBroadcaster().send(presenceText("other", "PC9", "10.213.0.9"));
    // Sent to the default destination, which the service must hear on its default port; the wait's
    // result is not asserted, since the final string check covers it.
    queue.runUntil([&] { return service.table().users()[0].live; }, kWaitMs);
    out += " filtered " + std::to_string(filtered.load());
    for (const PeerMenuItem& item : service.table().menu()) out += " " + item.caption;
    return out;
  });
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "30000 127.0.0.1 filtered 2 other");
}

}  // namespace
}  // namespace lumbra::discovery
