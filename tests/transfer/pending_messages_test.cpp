/*
 * Tests PendingMessages, a list of received messages that session threads append to and the owner
 * drains with takeAll. The onQueued callback fires on the append that finds the owner not yet
 * told, and not again until the owner has taken the messages. The tests check that the callback
 * can call takeAll itself without deadlock. They also check that appends racing from four threads,
 * each notice posted to a TaskQueue standing in for the UI thread, deliver every message exactly
 * once.
 */
#include "transfer/pending_messages.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "port/task_queue.h"

namespace lumbra::transfer {
namespace {

TEST(PendingMessagesTest, TakeAllReturnsWhatWasAppendedInOrderAndEmptiesTheList) {
  PendingMessages mesg;
  mesg.append({"hi", "desk\\", "10.0.0.1"});
  // The second message has empty text and name, and only its host is checked, so empty fields are
  // kept as given rather than dropping the entry.
  mesg.append({"", "", "10.0.0.2"});
  std::vector<PendingMessage> taken = mesg.takeAll();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].text, "hi");
  EXPECT_EQ(taken[0].name, "desk\\");
  EXPECT_EQ(taken[0].host, "10.0.0.1");
  EXPECT_EQ(taken[1].host, "10.0.0.2");
  // takeAll leaves the list empty, so an immediate second call returns nothing.
  EXPECT_TRUE(mesg.takeAll().empty());
}

TEST(PendingMessagesTest, TheOwnerIsToldOnceUntilItTakesTheMessages) {
  PendingMessages mesg;
  int told = 0;
  mesg.onQueued([&] { ++told; });
  mesg.append({"a", "", ""});
  mesg.append({"b", "", ""});
  EXPECT_EQ(told, 1) << "a request is already under way";
  EXPECT_EQ(mesg.takeAll().size(), 2u);
  mesg.append({"c", "", ""});
  // Taking the messages re-arms the notice, so the next append tells the owner again: told goes
  // from 1 to 2.
  EXPECT_EQ(told, 2);
}

TEST(PendingMessagesTest, TheCallbackRunsOutsideTheLock) {
  PendingMessages mesg;
  std::vector<PendingMessage> seen;
  mesg.onQueued([&] { seen = mesg.takeAll(); });  // would deadlock under the lock
  mesg.append({"a", "", ""});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].text, "a");
}

TEST(PendingMessagesTest, NoMessageIsLostBetweenThreads) {
  PendingMessages mesg;
  port::TaskQueue ui;
  std::vector<std::string> shown;
  mesg.onQueued([&] {
    ui.post([&] {
      for (auto& message : mesg.takeAll()) shown.push_back(message.text);
    });
  });
  // Each text is t * kEach + i, so the 2000 texts "0" to "1999" are all distinct and any duplicate
  // can only come from a double delivery.
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> sessions;
  for (int t = 0; t < kThreads; ++t) {
    sessions.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) mesg.append({std::to_string(t * kEach + i), "", ""});
    });
  }
  // runUntil runs queued tasks on this thread while the sessions are still appending, with 5000 as
  // its limit.
  EXPECT_TRUE(ui.runUntil([&] { return shown.size() == kThreads * kEach; }, 5000));
  for (auto& thread : sessions) thread.join();
  // After the joins no more appends happen, so draining what is left makes the count final.
  ui.runPending();
  EXPECT_EQ(shown.size(), size_t{kThreads * kEach});
  std::sort(shown.begin(), shown.end());
  // Once sorted, unique returns end only when no text was delivered twice.
  EXPECT_EQ(std::unique(shown.begin(), shown.end()), shown.end());
}

TEST(PendingMessagesTest, SenderNameDropsTheSeparatorTheSessionAdded) {
  // senderName strips only the one trailing backslash a session adds: "desk\\" becomes "desk".
  EXPECT_EQ((PendingMessage{"t", "desk\\", "h"}.senderName()), "desk");
  EXPECT_EQ((PendingMessage{"t", "", "h"}.senderName()), "");
  EXPECT_EQ((PendingMessage{"t", "\\", "h"}.senderName()), "");
  // Inner backslashes stay: "a\\b\\" becomes "a\\b".
  EXPECT_EQ((PendingMessage{"t", "a\\b\\", "h"}.senderName()), "a\\b");
}

}  // namespace
}  // namespace lumbra::transfer
