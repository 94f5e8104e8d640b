/*
 * Tests a table of 256 peer slots whose clock and rebuild callback are supplied by the test, plus
 * the two functions that give the local time as a day count. The clock is in days, so seconds are
 * added as fractions of a day. The table is filled with apply, cleaned by the sweep Timer2Timer,
 * and read through users (every slot) and menu (the live slots in slot order, or a placeholder
 * when none is live). Each change to the list of live peers should call the rebuild callback once
 * with the new menu, which the fixture records.
 */
#include "discovery/peer_table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace lumbra::discovery {

// How GoogleTest shows values in failure messages.
void PrintTo(const PeerMenuItem& item, std::ostream* os) {
  *os << "{" << item.caption << " | " << item.hint << (item.enabled ? "" : " | disabled") << "}";
}

namespace {

using Menu = std::vector<PeerMenuItem>;

// One second as a fraction of a day, because the table's clock counts days.
constexpr double kSecond = 1.0 / 86400.0;
// The single disabled item that the menu shows when no slot is live.
const Menu kPlaceholder = {{"----", "", false}};

// A table on a clock the test sets, recording every menu it rebuilds.
class PeerTableTest : public ::testing::Test {
 protected:
  double now = 45000.25;  // some afternoon in 2023
  std::vector<Menu> rebuilds;
  // now and rebuilds are declared above table, so they already exist when the table's clock and
  // callback capture this.
  PeerTable table{[this] { return now; }, [this](const Menu& menu) { rebuilds.push_back(menu); }};

  // An announcement carries name, computer name and address in that order; the computer name
  // defaults to "PC".
  void hear(const std::string& name, const std::string& address,
            const std::string& computer = "PC") {
    table.apply({name, computer, address});
  }
  void advanceSeconds(double seconds) { now += seconds * kSecond; }
  // Reads the slot array directly, so tests can check slots that are not live, which the menu
  // leaves out.
  const Tuser& slot(size_t i) const { return table.users()[i]; }
};

// A new table has 256 unused slots, shows the placeholder, and has not called the rebuild callback
// yet.
TEST_F(PeerTableTest, StartsEmptyWithThePlaceholderAndNoRebuild) {
  EXPECT_EQ(table.menu(), kPlaceholder);
  EXPECT_TRUE(rebuilds.empty());
  for (const Tuser& user : table.users()) {
    EXPECT_FALSE(user.live);
    EXPECT_TRUE(user.ipadr.empty());
    EXPECT_EQ(user.time, 0);
  }
  EXPECT_EQ(table.users().size(), 256u);
  // A sweep of an empty table rebuilds nothing.
  table.Timer2Timer();
  EXPECT_TRUE(rebuilds.empty());
}

// A first hearing stamps the slot with 30.0, which is not the clock's value, so a peer heard only
// once looks long silent. It still causes one rebuild, with the name as caption and the address as
// hint.
TEST_F(PeerTableTest, NewPeerIsListedAtOnceWithTheNewPeerTime) {
  hear("alice", "10.0.0.5", "PC1");
  EXPECT_TRUE(slot(0).live);
  EXPECT_EQ(slot(0).username, "alice");
  EXPECT_EQ(slot(0).compname, "PC1");
  EXPECT_EQ(slot(0).ipadr, "10.0.0.5");
  EXPECT_EQ(slot(0).time, 30.0);
  EXPECT_EQ(rebuilds, (std::vector<Menu>{{{"alice", "10.0.0.5", true}}}));
  EXPECT_EQ(table.menu(), rebuilds.back());
}

// Heard once at time 30.0, a sweep one second later sees a gap of about 45000 days, far beyond the
// limit. The second rebuild is the placeholder.
TEST_F(PeerTableTest, PeerHeardOnceIsDroppedByTheNextSweep) {
  hear("alice", "10.0.0.5");
  advanceSeconds(1);
  table.Timer2Timer();
  EXPECT_FALSE(slot(0).live);
  EXPECT_EQ(slot(0).username, "alice");  // an expired slot keeps its data
  EXPECT_EQ(rebuilds.size(), 2u);
  EXPECT_EQ(table.menu(), kPlaceholder);
}

// The second hearing replaces 30.0 with the real time, and 20 s later the peer is still inside the
// 30 s limit.
TEST_F(PeerTableTest, PeerHeardAgainBeforeTheSweepStays) {
  hear("alice", "10.0.0.5");
  advanceSeconds(3);
  hear("alice", "10.0.0.5");
  EXPECT_EQ(slot(0).time, now);
  EXPECT_EQ(rebuilds.size(), 1u) << "a refresh with the same name rebuilds nothing";
  advanceSeconds(20);
  table.Timer2Timer();
  EXPECT_TRUE(slot(0).live);
  EXPECT_EQ(rebuilds.size(), 1u);
}

// The second hearing stamps the real time. The silence must exceed kSilenceLimit, not merely reach
// it, before the sweep drops the peer.
TEST_F(PeerTableTest, ExpiryIsStrictlyAfterThirtySeconds) {
  hear("alice", "10.0.0.5");
  hear("alice", "10.0.0.5");
  double heard = now;
  now = heard + kSilenceLimit;  // exactly 30 s: stays
  table.Timer2Timer();
  EXPECT_TRUE(slot(0).live);
  now = heard + kSilenceLimit + 0.001 * kSecond;  // 30.001 s: goes
  table.Timer2Timer();
  EXPECT_FALSE(slot(0).live);
  EXPECT_EQ(slot(0).time, heard);
  EXPECT_EQ(table.menu(), kPlaceholder);
}

// A new computer name is stored without a rebuild. A change in the user name, even one that only
// differs in case, causes a rebuild.
TEST_F(PeerTableTest, NewNameRebuildsNewComputerNameDoesNot) {
  hear("alice", "10.0.0.5", "PC1");
  hear("alice", "10.0.0.5", "PC2");
  EXPECT_EQ(slot(0).compname, "PC2");
  EXPECT_EQ(rebuilds.size(), 1u);
  hear("Alice", "10.0.0.5", "PC2");  // case counts
  EXPECT_EQ(rebuilds.size(), 2u);
  EXPECT_EQ(table.menu(), (Menu{{"Alice", "10.0.0.5", true}}));
}

// The sweep drops alice, then bob, in slot order, so rebuild 2 still lists bob. Hearing bob again
// revives slot 1, where his data stayed, with no 30.0 stamp.
TEST_F(PeerTableTest, RevivedPeerTakesItsOldSlotEvenWithALowerOneFree) {
  hear("alice", "10.0.0.5");
  hear("bob", "10.0.0.6");
  advanceSeconds(1);
  table.Timer2Timer();  // both were new: both go, one rebuild each
  EXPECT_EQ(rebuilds.size(), 4u);
  EXPECT_EQ(rebuilds[2], (Menu{{"bob", "10.0.0.6", true}}));
  EXPECT_EQ(rebuilds[3], kPlaceholder);

  hear("bob", "10.0.0.6");
  EXPECT_TRUE(slot(1).live);
  EXPECT_FALSE(slot(0).live);
  EXPECT_EQ(slot(1).time, now) << "a revived peer holds the time it was heard";
  EXPECT_EQ(rebuilds.size(), 5u);

  // A newcomer takes the lowest slot not live, overwriting the expired peer there, and so
  // shows above a peer listed earlier.
  hear("carol", "10.0.0.7");
  EXPECT_EQ(slot(0).ipadr, "10.0.0.7");
  EXPECT_EQ(table.menu(), (Menu{{"carol", "10.0.0.7", true}, {"bob", "10.0.0.6", true}}));
  // alice's old slot is gone: she comes back as a new peer in the next free one.
  hear("alice", "10.0.0.5");
  EXPECT_EQ(slot(2).ipadr, "10.0.0.5");
  EXPECT_EQ(slot(2).time, 30.0);
  EXPECT_EQ(table.menu().size(), 3u);
}

// Slots are matched by address as well as name, so one name at two addresses fills two slots.
TEST_F(PeerTableTest, TwoPeersWithOneNameAreToldApartByAddress) {
  hear("pat", "10.0.0.5");
  hear("pat", "10.0.0.6");
  EXPECT_EQ(table.menu(), (Menu{{"pat", "10.0.0.5", true}, {"pat", "10.0.0.6", true}}));
}

// Each address was heard twice, so both slots hold real times; the sweep drops only the one silent
// for more than 30 s.
TEST_F(PeerTableTest, PeerWithANewAddressIsListedTwiceUntilTheOldExpires) {
  hear("alice", "10.0.0.5");
  hear("alice", "10.0.0.5");
  advanceSeconds(10);
  hear("alice", "10.0.0.9");
  hear("alice", "10.0.0.9");
  EXPECT_EQ(table.menu().size(), 2u);
  advanceSeconds(25);  // 35 s after the old address was last heard, 25 s after the new
  table.Timer2Timer();
  EXPECT_EQ(table.menu(), (Menu{{"alice", "10.0.0.9", true}}));
}

// An announcement with an empty address changes nothing: no slot is filled, revived or
// overwritten, and nothing is rebuilt.
TEST_F(PeerTableTest, EmptyAddressIsDropped) {
  hear("ghost", "");
  EXPECT_TRUE(rebuilds.empty());
  for (const Tuser& user : table.users()) EXPECT_FALSE(user.live);
  hear("alice", "10.0.0.5");
  advanceSeconds(1);
  table.Timer2Timer();
  hear("ghost", "");  // nor does it match an expired slot or a never-used one
  EXPECT_FALSE(slot(0).live);
  EXPECT_EQ(slot(0).username, "alice");
  EXPECT_FALSE(slot(1).live);
}

TEST_F(PeerTableTest, The257thPeerWaitsForASlotToExpire) {
  auto address = [](int i) {
    return "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
  };
  for (int i = 0; i < 256; ++i) hear("p" + std::to_string(i), address(i));
  // The second pass replaces each 30.0 stamp with the clock's value, so no slot expires at the
  // first sweep.
  for (int i = 0; i < 256; ++i) hear("p" + std::to_string(i), address(i));
  EXPECT_EQ(rebuilds.size(), 256u);
  EXPECT_EQ(table.menu().size(), 256u);

  // With every slot live, the 257th peer is not stored anywhere and causes no rebuild.
  hear("late", address(256));
  EXPECT_EQ(rebuilds.size(), 256u);
  for (const Tuser& user : table.users()) EXPECT_NE(user.ipadr, address(256));

  advanceSeconds(31);
  for (int i = 0; i < 256; ++i) {
    if (i != 7 && i != 100) hear("p" + std::to_string(i), address(i));
  }
  // 31 s later only slots 7 and 100 were left silent. The sweep drops them in slot order, giving
  // menus of 255 and then 254 entries.
  table.Timer2Timer();
  EXPECT_EQ(rebuilds.size(), 258u) << "one rebuild per expiry";
  EXPECT_EQ(rebuilds[256].size(), 255u);
  EXPECT_EQ(rebuilds[257].size(), 254u);

  // The newcomer takes slot 7, the lowest one not live. Slots 0 to 6 are live, so it is also the
  // eighth menu entry.
  hear("late", address(256));
  EXPECT_EQ(slot(7).ipadr, address(256));
  EXPECT_EQ(slot(7).username, "late");
  EXPECT_EQ(table.menu()[7], (PeerMenuItem{"late", address(256), true}));
}

// With the clock an hour back, now minus the stamp is negative, which never exceeds the limit.
TEST_F(PeerTableTest, ClockSetBackKeepsASilentPeerListed) {
  hear("alice", "10.0.0.5");
  hear("alice", "10.0.0.5");
  advanceSeconds(-3600);
  table.Timer2Timer();
  EXPECT_TRUE(slot(0).live);
}

// The date-time values are local wall-clock days since 30 December 1899.
class DateTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void useZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(DateTimeTest, CountsLocalDaysSince1899) {
  using namespace std::chrono;
  const auto epoch = system_clock::time_point{};
  useZone("UTC0");
  // 25569 is the day count at the Unix epoch under UTC, and 1.5 s adds 1.5/86400 of a day.
  EXPECT_DOUBLE_EQ(dateTimeAt(epoch), 25569.0);
  EXPECT_DOUBLE_EQ(dateTimeAt(epoch + seconds(946728000)), 36526.5);  // 2000-01-01 12:00
  EXPECT_NEAR(dateTimeAt(epoch + milliseconds(1500)), 25569.0 + 1.5 / 86400.0, 1e-9);
  useZone("EST5");  // five hours west of UTC, no summer time
  // Five hours west, the same instant is 5/24 of a day earlier in local time.
  EXPECT_DOUBLE_EQ(dateTimeAt(epoch), 25569.0 - 5.0 / 24.0);
}

TEST_F(DateTimeTest, NowFollowsTheSystemClock) {
  // localNow must lie between two readings of the system clock taken just before and just after
  // it.
  double before = dateTimeAt(std::chrono::system_clock::now());
  double now = localNow();
  double after = dateTimeAt(std::chrono::system_clock::now());
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
  EXPECT_GT(now, 43000.0);  // after 2017
}

}  // namespace
}  // namespace lumbra::discovery
