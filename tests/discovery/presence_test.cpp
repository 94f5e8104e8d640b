/*
 * Tests the presence wire format and both ends of it. presenceText builds the text,
 * presencePayloads cuts a datagram into payloads at each marker, and takeField and splitPayload
 * cut the fields. PresenceAnnouncer reads three sources on every Timer1Timer and sends the text
 * encoded in a code page. PresenceReceiver decodes incoming bytes and passes on each payload whose
 * address differs from the local one. Table cases pin down how malformed text splits, and a round
 * trip checks that the receiver returns what the announcer sent.
 */
#include "discovery/presence.h"

#include <gtest/gtest.h>

#include <cctype>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumbra::discovery {

// How GoogleTest shows values in failure messages.
void PrintTo(const Announcement& a, std::ostream* os) {
  *os << "{" << a.username << " | " << a.compname << " | " << a.ipadr << "}";
}

namespace {

// Every encode and decode here uses CP1252; the byte literals below are written for it.
const port::CodePage kCp1252("CP1252");

TEST(PresenceTextTest, HoldsMarkerAndThreeFields) {
  EXPECT_EQ(presenceText("alice", "PC1", "10.0.0.5"), "#live@#alice@#PC1@#10.0.0.5@");
  EXPECT_EQ(presenceText("alice", "PC1", ""), "#live@#alice@#PC1@#@");
  // No escaping: what a name holds goes out as it is.
  EXPECT_EQ(presenceText("a@b#c", "", "1.2.3.4"), "#live@#a@b#c@#@#1.2.3.4@");
}

// rest is the input, field what takeField returns, and restAfter what it leaves in rest.
struct FieldCase {
  const char* rest;
  const char* field;
  const char* restAfter;
};

class TakeFieldTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(TakeFieldTest, TakesTheTextBetweenFirstHashAndFirstAt) {
  std::string rest = GetParam().rest;
  EXPECT_EQ(takeField(rest), GetParam().field);
  EXPECT_EQ(rest, GetParam().restAfter);
}

// If the input holds an "@", it is consumed through the first "@". The field starts after the
// first "#" when that "#" comes before the "@", starts at the beginning when there is no "#", and
// is empty when the "#" comes later. If there is no "@", the field is empty and the input is left
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Rule, TakeFieldTest,
    ::testing::Values(FieldCase{"#alice@#PC@", "alice", "#PC@"},
                      FieldCase{"alice@PC@", "alice", "PC@"},  // no "#": all before "@"
                      FieldCase{"#alice", "", "#alice"},       // no "@": empty, unchanged
                      FieldCase{"alice", "", "alice"},         // neither
                      FieldCase{"", "", ""},                   //
                      FieldCase{"b@#PC@", "", "#PC@"},         // "@" before the first "#"
                      FieldCase{"#@rest", "", "rest"},         // a == h + 1
                      FieldCase{"x#name@y", "name", "y"},      // text before the "#" is lost
                      FieldCase{"#a#b@#c@", "a#b", "#c@"}));   // a later "#" belongs to it

// A labelled datagram text and the Announcements expected from its payloads, in order.
struct ReceivedCase {
  const char* label;
  std::string text;
  std::vector<Announcement> payloads;
};

// Shows only the label, which also becomes the test's name.
void PrintTo(const ReceivedCase& c, std::ostream* os) { *os << c.label; }

class ReceivedTextTest : public ::testing::TestWithParam<ReceivedCase> {};

TEST_P(ReceivedTextTest, GivesTheseFields) {
  std::vector<Announcement> got;
  for (std::string& payload : presencePayloads(GetParam().text)) {
    got.push_back(splitPayload(payload));
  }
  EXPECT_EQ(got, GetParam().payloads);
}

// An "@" inside a field ends it early, so later fields slide left. Both "#live@" and "#new@" start
// a payload, so "#live@" inside a "#new" payload starts a second one. Text without a whole marker
// gives no payload.
INSTANTIATE_TEST_SUITE_P(
    Datagrams, ReceivedTextTest,
    ::testing::Values(
        ReceivedCase{"normal", "#live@#alice@#PC1@#10.0.0.5@", {{"alice", "PC1", "10.0.0.5"}}},
        ReceivedCase{
            "hash in name", "#live@#al#ce@#PC1@#10.0.0.5@", {{"al#ce", "PC1", "10.0.0.5"}}},
        ReceivedCase{"at in name shifts", "#live@#al@ce@#PC1@#10.0.0.5@", {{"al", "", "PC1"}}},
        ReceivedCase{
            "no leading hashes", "#live@alice@PC1@10.0.0.5@", {{"alice", "PC1", "10.0.0.5"}}},
        ReceivedCase{"text before marker",
                     "junk#live@#alice@#PC1@#10.0.0.5@",
                     {{"alice", "PC1", "10.0.0.5"}}},
        ReceivedCase{"at before marker shifts",
                     "j@nk#live@#alice@#PC1@#10.0.0.5@",
                     {{"live", "alice", "PC1"}}},
        ReceivedCase{"new marker", "#new@#bob@#PC2@#10.0.0.6@", {{"bob", "PC2", "10.0.0.6"}}},
        ReceivedCase{"new then live",
                     "#new@#live@#PC2@#10.0.0.6@",
                     {{"live", "PC2", "10.0.0.6"}, {"PC2", "10.0.0.6", ""}}},
        ReceivedCase{"empty address", "#live@#alice@#PC1@#@", {{"alice", "PC1", ""}}},
        ReceivedCase{"extra fields ignored", "#live@#a@#b@#c@#d@", {{"a", "b", "c"}}},
        ReceivedCase{"marker alone", "#live@", {{"", "", ""}}},
        ReceivedCase{"no marker", "#alive#@#a@#b@#c@", {}},
        ReceivedCase{"marker cut short", "#live#a@#b@#c@", {}}, ReceivedCase{"empty", "", {}}),
    [](const auto& info) {
      std::string name = info.param.label;
      // GoogleTest names allow only letters, digits and underscores, so every other label
      // character becomes "_".
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// ---- sending ----

TEST(PresenceAnnouncerTest, ReadsEverySourceAfreshAndSendsCodePageBytes) {
  std::vector<std::string> order;
  std::string name = "Jos\xC3\xA9";  // José
  std::string address = "10.0.0.5";
  std::vector<std::string> sent;
  // The sources are called in order name, computer, address at each Timer1Timer, and the text is
  // converted from UTF-8 to CP1252 before it reaches the send callback.
  PresenceAnnouncer announcer(
      {[&] {
         order.push_back("name");
         return name;
       },
       [&] {
         order.push_back("computer");
         return std::string("PC1");
       },
       [&] {
         order.push_back("address");
         return address;
       }},
      [&](std::string_view bytes) { sent.emplace_back(bytes); }, kCp1252);
  announcer.Timer1Timer();
  name = "\xE2\x98\x83";  // a snowman: not in CP1252
  address = "";
  announcer.Timer1Timer();
  EXPECT_EQ(order, (std::vector<std::string>{"name", "computer", "address", "name", "computer",
                                             "address"}));
  // The character CP1252 lacks becomes "?", and the empty address gives an empty last field.
  EXPECT_EQ(sent, (std::vector<std::string>{"#live@#Jos\xE9@#PC1@#10.0.0.5@", "#live@#?@#PC1@#@"}));
}

TEST(PresenceAnnouncerTest, SendFailurePassesThrough) {
  // Timer1Timer does not catch an exception thrown by the send callback.
  PresenceAnnouncer announcer(
      {[] { return std::string("a"); }, [] { return std::string(); }, [] { return std::string(); }},
      [](std::string_view) { throw std::runtime_error("no route"); }, kCp1252);
  EXPECT_THROW(announcer.Timer1Timer(), std::runtime_error);
}

// ---- receiving ----

struct ReceiverFixture {
  // The local-address source answers with this value, and tests change it between datagrams.
  std::string localAddress = "10.0.0.1";
  int addressReads = 0;
  std::vector<Announcement> accepted;
  // Declared after the fields it captures through this, so they are already initialised when the
  // callbacks are built.
  PresenceReceiver receiver{[this] {
                              ++addressReads;
                              return localAddress;
                            },
                            [this](Announcement a) { accepted.push_back(std::move(a)); }, kCp1252};
};

TEST(PresenceReceiverTest, DecodesWithTheCodePage) {
  ReceiverFixture f;
  // The bytes are decoded from CP1252 to UTF-8 before the address check and before being passed
  // on.
  f.receiver.IdUDPServer1UDPRead("#live@#Jos\xE9@#PC\x80@#10.0.0.5@");
  ASSERT_EQ(f.accepted.size(), 1u);
  EXPECT_EQ(f.accepted[0],
            (Announcement{"Jos\xC3\xA9", "PC\xE2\x82\xAC", "10.0.0.5"}));  // José, PC€
}

TEST(PresenceReceiverTest, DropsPayloadsWithThisHostsAddress) {
  ReceiverFixture f;
  f.receiver.IdUDPServer1UDPRead("#live@#me@#PC@#10.0.0.1@");
  f.receiver.IdUDPServer1UDPRead("#live@#other@#PC@#10.0.0.10@");  // a prefix is no match
  // A trailing space also counts as different: the address comparison is exact, with no trimming.
  f.receiver.IdUDPServer1UDPRead("#live@#other@#PC@#10.0.0.1 @");
  EXPECT_EQ(f.accepted, (std::vector<Announcement>{{"other", "PC", "10.0.0.10"},
                                                   {"other", "PC", "10.0.0.1 "}}));
}

TEST(PresenceReceiverTest, AsksForTheLocalAddressAfreshForEveryPayload) {
  ReceiverFixture f;
  f.receiver.IdUDPServer1UDPRead("#new@#live@#PC2@#10.0.0.6@");  // two payloads
  // One address read per payload, here two.
  EXPECT_EQ(f.addressReads, 2);
  f.receiver.IdUDPServer1UDPRead("nothing here");
  f.receiver.IdUDPServer1UDPRead("");
  EXPECT_EQ(f.addressReads, 2);
  // The address changes while the program runs: the next payload sees the new one.
  f.receiver.IdUDPServer1UDPRead("#live@#a@#PC@#10.0.0.7@");
  f.localAddress = "10.0.0.7";
  f.receiver.IdUDPServer1UDPRead("#live@#a@#PC@#10.0.0.7@");
  EXPECT_EQ(f.addressReads, 4);
  EXPECT_EQ(f.accepted.size(), 3u);  // both of the first datagram's payloads, and the first "a"
}

TEST(PresenceReceiverTest, WithoutAnAddressItDropsEmptyAddressPayloads) {
  ReceiverFixture f;
  // With an empty local address, a payload with an empty address field counts as the host's own
  // and is dropped.
  f.localAddress = "";
  f.receiver.IdUDPServer1UDPRead("#live@#me@#PC@#@");
  f.receiver.IdUDPServer1UDPRead("#live@#other@#PC@#10.0.0.2@");
  EXPECT_EQ(f.accepted, (std::vector<Announcement>{{"other", "PC", "10.0.0.2"}}));
}

TEST(PresenceReceiverTest, SentTextComesBackAsTheSameFields) {
  // The cases include a non-ASCII name, an empty computer name, and "#" inside fields, all of
  // which must survive splitting.
  for (const Announcement& a : std::vector<Announcement>{{"alice", "PC1", "10.0.0.5"},
                                                         {"Jos\xC3\xA9", "", "192.168.1.20"},
                                                         {"al#ce", "P#C", "10.0.0.9"}}) {
    ReceiverFixture f;
    // The send callback hands the bytes straight to the receiver, so no socket is involved.
    PresenceAnnouncer(
        {[&] { return a.username; }, [&] { return a.compname; }, [&] { return a.ipadr; }},
        [&](std::string_view bytes) { f.receiver.IdUDPServer1UDPRead(bytes); }, kCp1252)
        .Timer1Timer();
    EXPECT_EQ(f.accepted, std::vector<Announcement>{a});
  }
}

}  // namespace
}  // namespace lumbra::discovery
