/*
 * Tests an inbox that takes peer announcements from receiving threads and hands them to a shared
 * peer table through a drain task posted on the owner's queue. Announcements that arrive before a
 * drain runs are gathered, one per address with the latest winning, and one drain applies them
 * all. The tests check that the table ends as if each announcement had been applied in turn, that
 * at most one drain waits on the queue, that a capacity limit drops new addresses but not changes
 * to gathered ones, that a drain outliving the inbox or the table does nothing, and that
 * concurrent adds lose no peer's last announcement.
 */
#include "discovery/presence_inbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "port/task_queue.h"
#include "support/counting_poster.h"

namespace lumbra::discovery {
namespace {

constexpr double kNow = 45000.0;

// The owner's queue as the inbox sees it: tasks held until the test runs them.
struct HeldTasks {
  std::mutex mutex;
  std::vector<port::Task> tasks;
  // Each posted task is held rather than run, so tests can count waiting drains and choose when
  // they run.
  port::PostFn poster() {
    return [this](port::Task task) {
      std::lock_guard lock(mutex);
      tasks.push_back(std::move(task));
    };
  }
  size_t size() {
    std::lock_guard lock(mutex);
    return tasks.size();
  }
  // The tasks are swapped out under the lock and run after it is released, so a task that posts
  // again cannot block on the same mutex.
  int runAll() {
    std::vector<port::Task> batch;
    {
      std::lock_guard lock(mutex);
      batch.swap(tasks);
    }
    for (auto& task : batch) task();
    return static_cast<int>(batch.size());
  }
};

Announcement peer(int address, const std::string& name) {
  return {name, "PC" + std::to_string(address), "10.213.0." + std::to_string(address)};
}

// What a table holds, slot by slot, after the announcements were applied.
struct TableState {
  std::vector<Tuser> users;
  std::vector<PeerMenuItem> menu;
};
TableState stateOf(const PeerTable& table) {
  return {{table.users().begin(), table.users().end()}, table.menu()};
}
// Compares slot by slot. Both tables use the same fixed clock, so the time stamps must match
// exactly.
void expectSame(const TableState& got, const TableState& want) {
  ASSERT_EQ(got.users.size(), want.users.size());
  for (size_t i = 0; i < got.users.size(); ++i) {
    const Tuser &g = got.users[i], &w = want.users[i];
    EXPECT_EQ(g.username, w.username) << i;
    EXPECT_EQ(g.compname, w.compname) << i;
    EXPECT_EQ(g.ipadr, w.ipadr) << i;
    EXPECT_EQ(g.time, w.time) << i;
    EXPECT_EQ(g.live, w.live) << i;
  }
  EXPECT_EQ(got.menu, want.menu);
}

struct SequenceCase {
  const char* label;
  std::vector<Announcement> announcements;
  // Applied to both tables directly, so the inbox starts against a table that already has these
  // peers.
  std::vector<Announcement> alreadyApplied;  // in the table before the sequence
};
void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.label; }

std::vector<Announcement> manyPeers(int count, const std::string& prefix) {
  std::vector<Announcement> all;
  for (int i = 0; i < count; ++i) {
    all.push_back({prefix + std::to_string(i), "PC",
                   "10.213." + std::to_string(i / 250) + "." + std::to_string(i % 250)});
  }
  return all;
}

class InboxSequenceTest : public ::testing::TestWithParam<SequenceCase> {};

// Whatever is gathered in the inbox, the table ends as if every announcement had been applied
// in turn.
TEST_P(InboxSequenceTest, TheTableEndsAsIfEachAnnouncementWereApplied) {
  const SequenceCase& c = GetParam();
  auto clock = [] { return kNow; };
  PeerTable direct(clock);
  auto gathered = std::make_shared<PeerTable>(clock);
  for (const Announcement& fields : c.alreadyApplied) {
    direct.apply(fields);
    gathered->apply(fields);
  }
  // The direct table gets every announcement through apply; the other gets the same sequence
  // through the inbox.
  for (const Announcement& fields : c.announcements) direct.apply(fields);

  HeldTasks owner;
  auto inbox = std::make_shared<PresenceInbox>(owner.poster(), gathered);
  for (const Announcement& fields : c.announcements) inbox->add(fields);
  // A whole sequence added before any drain runs queues at most one drain.
  EXPECT_LE(owner.size(), 1u);
  owner.runAll();
  expectSame(stateOf(*gathered), stateOf(direct));
  EXPECT_EQ(inbox->stats().pending, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, InboxSequenceTest,
    ::testing::Values(
        SequenceCase{"one", {peer(1, "alice")}, {}},
        SequenceCase{"new_peer_heard_twice_is_stamped", {peer(1, "alice"), peer(1, "alice")}, {}},
        SequenceCase{"renamed_within_the_batch",
                     {peer(1, "alice"), peer(2, "bob"), peer(1, "alicia"), peer(2, "bob")},
                     {}},
        SequenceCase{"new_peers_keep_first_heard_order",
                     {peer(3, "c"), peer(1, "a"), peer(3, "c2"), peer(2, "b"), peer(1, "a")},
                     {}},
        SequenceCase{"known_and_new",
                     {peer(5, "e"), peer(1, "alice-again"), peer(6, "f")},
                     {peer(1, "alice"), peer(2, "bob")}},
        SequenceCase{"no_address_dropped", {{"nobody", "PC", ""}, peer(1, "a")}, {}},
        SequenceCase{
            "computer_name_only_changes", {{"alice", "PC-new", "10.213.0.1"}}, {peer(1, "alice")}},
        SequenceCase{"more_peers_than_slots", manyPeers(300, "p"), {}},
        SequenceCase{"full_table_then_refreshes", manyPeers(260, "q"), manyPeers(256, "p")}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(PresenceInboxTest, AtMostOneDrainWaitsOnTheOwnersQueue) {
  HeldTasks owner;
  auto table = std::make_shared<PeerTable>([] { return kNow; });
  auto inbox = std::make_shared<PresenceInbox>(owner.poster(), table);
  // The 1000 adds cycle through addresses 1 to 7, so 7 entries are pending and only one drain is
  // queued.
  for (int i = 0; i < 1000; ++i) inbox->add(peer(i % 7 + 1, "n" + std::to_string(i)));
  EXPECT_EQ(owner.size(), 1u);
  EXPECT_EQ(inbox->stats().pending, 7u);
  EXPECT_EQ(owner.runAll(), 1);
  EXPECT_EQ(table->menu().size(), 7u);
  // The last i below 1000 with i % 7 == 0 is 994, so address 1 ends named "n994" and, heard first,
  // is in slot 0.
  EXPECT_EQ(table->menu()[0].caption, "n994");  // the latest from 10.213.0.1

  // After a drain, the next arrival queues a new one.
  inbox->add(peer(9, "late"));
  EXPECT_EQ(owner.size(), 1u);
  owner.runAll();
  EXPECT_EQ(table->menu().back().caption, "late");
  EXPECT_EQ(inbox->stats().drainsPosted, 2u);
}

TEST(PresenceInboxTest, NewAddressesBeyondTheCapacityAreDroppedKnownOnesStillChange) {
  HeldTasks owner;
  auto table = std::make_shared<PeerTable>([] { return kNow; });
  // A capacity of 3 pending addresses.
  auto inbox = std::make_shared<PresenceInbox>(owner.poster(), table, 3);
  // Addresses 4 and 5 find the inbox full and are counted as dropped. Address 2's later "second"
  // replaces its pending entry because that address is already gathered.
  for (int i = 1; i <= 5; ++i) inbox->add(peer(i, "first"));
  inbox->add(peer(2, "second"));
  PresenceInbox::Stats stats = inbox->stats();
  EXPECT_EQ(stats.pending, 3u);
  EXPECT_EQ(stats.highWater, 3u);
  EXPECT_EQ(stats.dropped, 2u);
  owner.runAll();
  EXPECT_EQ(table->menu(), (std::vector<PeerMenuItem>{{"first", "10.213.0.1", true},
                                                      {"second", "10.213.0.2", true},
                                                      {"first", "10.213.0.3", true}}));
  // Room again once drained: the dropped peer is taken in when it announces again.
  inbox->add(peer(4, "again"));
  owner.runAll();
  EXPECT_EQ(table->menu().back(), (PeerMenuItem{"again", "10.213.0.4", true}));
}

TEST(PresenceInboxTest, ADrainAfterTheInboxOrTheTableIsGoneDoesNothing) {
  HeldTasks owner;
  auto table = std::make_shared<PeerTable>([] { return kNow; });
  auto inbox = std::make_shared<PresenceInbox>(owner.poster(), table);
  inbox->add(peer(1, "a"));
  // The drain still runs but applies nothing: the pending announcement is lost with the inbox.
  inbox.reset();
  EXPECT_EQ(owner.runAll(), 1);
  EXPECT_FALSE(table->users()[0].live);

  inbox = std::make_shared<PresenceInbox>(owner.poster(), table);
  inbox->add(peer(1, "a"));
  // The drain must also run after the table is destroyed without touching it.
  table.reset();
  EXPECT_EQ(owner.runAll(), 1);
}

// Several receiving threads add while the owner drains: every peer's last word reaches the
// table, and the queue never holds more than one drain.
TEST(PresenceInboxTest, ConcurrentAddsAndDrainsLoseNothingLatest) {
  port::TaskQueue queue;
  testing::CountingPoster counting(queue);
  port::PostFn post = counting.poster();
  auto table = std::make_shared<PeerTable>([] { return kNow; });
  auto inbox = std::make_shared<PresenceInbox>(post, table);
  // 4 threads × 20 peers give addresses 1 to 80. Each peer's final round is named "last".
  constexpr int kThreads = 4, kPeersEach = 20, kRounds = 500;
  std::atomic<int> finished{0};
  std::vector<std::thread> receivers;
  for (int t = 0; t < kThreads; ++t) {
    receivers.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        for (int p = 0; p < kPeersEach; ++p) {
          int address = t * kPeersEach + p + 1;
          inbox->add(peer(address, round + 1 == kRounds ? "last" : "r" + std::to_string(round)));
        }
      }
      ++finished;
    });
  }
  while (finished < kThreads) queue.runFor(5);
  for (auto& receiver : receivers) receiver.join();
  queue.runPending();
  ASSERT_EQ(table->menu().size(), static_cast<size_t>(kThreads * kPeersEach));
  for (const PeerMenuItem& item : table->menu()) EXPECT_EQ(item.caption, "last") << item.hint;
  EXPECT_EQ(inbox->stats().pending, 0u);
  // Counts the drains waiting on the queue at any moment, which must never exceed one.
  EXPECT_LE(counting.mostWaiting(), 1);
}

}  // namespace
}  // namespace lumbra::discovery
