/*
 * Checks the framing of the transfer protocol against MemoryStream: each frame is an eight-byte
 * signed little-endian length followed by the payload. Writes are compared byte for byte and by
 * their count of sendAll calls. Reads are driven by scripted chunks and pauses on the simulated
 * clock, and each read case also reads the next frame, to show that the stream stays in step.
 */
#include "transfer/frame.h"

#include <gtest/gtest.h>

#include "port/coding.h"
#include "support/memory_stream.h"

namespace lumbra::transfer {
namespace {

using testing::MemoryStream;

// The eight-byte length head alone, so that frames with wrong, negative or huge lengths can be
// built from it.
std::string head(int64_t length) {
  std::string bytes(8, '\0');
  port::encodeFixed64(bytes.data(), length);
  return bytes;
}

std::string frame(const std::string& payload) { return head(payload.size()) + payload; }

TEST(FrameTest, WritesLengthThenPayloadInPiecesOfAtMost1024) {
  struct Case {
    std::string payload;
    int writes;
  };
  // Each piece is one sendAll. The empty payload needs only the head; 1024 bytes go as one piece;
  // 3000 bytes go as 1024, 1024 and 952, so 1 + 3 = 4 writes.
  for (const Case& c : {Case{"", 1}, Case{"name", 2}, Case{std::string(1024, 'a'), 2},
                        Case{std::string(3000, 'b'), 4}}) {
    MemoryStream stream;
    ASSERT_TRUE(writeFrame(stream, c.payload));
    EXPECT_EQ(stream.written(), frame(c.payload));
    EXPECT_EQ(stream.writes(), c.writes) << c.payload.size();
  }
}

// Frames of 12, 12, 12 and 13 bytes, the bare size field and its content (8 + 5), then 11 and 10
// bytes: 83 in all.
TEST(FrameTest, TheExampleSessionIsExactly83Bytes) {
  MemoryStream stream;
  writeFrame(stream, "name");
  writeFrame(stream, "desk");
  writeFrame(stream, "file");
  writeFrame(stream, "a.txt");
  char size[8];
  port::encodeFixed64(size, 5);
  stream.sendAll(size, 8);
  stream.sendAll("hello", 5);
  writeFrame(stream, "msg");
  writeFrame(stream, "hi");
  const unsigned char expected[] = {
      0x04, 0,   0,    0,   0,   0,    0,   0,    'n', 'a', 'm', 'e',  0x04, 0,   0,   0,    0,
      0,    0,   0,    'd', 'e', 's',  'k', 0x04, 0,   0,   0,   0,    0,    0,   0,   'f',  'i',
      'l',  'e', 0x05, 0,   0,   0,    0,   0,    0,   0,   'a', '.',  't',  'x', 't', 0x05, 0,
      0,    0,   0,    0,   0,   0,    'h', 'e',  'l', 'l', 'o', 0x03, 0,    0,   0,   0,    0,
      0,    0,   'm',  's', 'g', 0x02, 0,   0,    0,   0,   0,   0,    0,    'h', 'i'};
  ASSERT_EQ(sizeof expected, 83u);
  EXPECT_EQ(stream.written(), std::string(reinterpret_cast<const char*>(expected), 83));
}

TEST(FrameTest, WriteReportsAFailedConnection) {
  MemoryStream stream;
  // The 8-byte head fits under the limit, but the 16-byte payload crosses it, so sendAll fails and
  // writeFrame must pass that on.
  stream.failWritesAfter(10);
  EXPECT_FALSE(writeFrame(stream, "a longer payload"));
}

TEST(FrameTest, Fixed64IsSignedLittleEndian) {
  struct Case {
    std::string bytes;
    int64_t value;
  };
  // A small value, one above 32 bits, -1 and the minimum check the byte order and that the top bit
  // carries the sign.
  for (const Case& c :
       {Case{std::string("\x05\0\0\0\0\0\0\0", 8), 5},
        Case{std::string("\0\0\0\x40\x01\0\0\0", 8), int64_t{5} << 30},
        Case{std::string(8, '\xFF'), -1}, Case{std::string("\0\0\0\0\0\0\0\x80", 8), INT64_MIN}}) {
    char encoded[8];
    port::encodeFixed64(encoded, c.value);
    EXPECT_EQ(std::string(encoded, 8), c.bytes);
    EXPECT_EQ(port::decodeFixed64(c.bytes.data()), c.value);
  }
}

TEST(FrameTest, Fixed64SplitByTheNetworkArrivesWhole) {
  MemoryStream stream;
  // Eight one-byte chunks, each followed by 900 ms: every single wait stays under 1000 ms though
  // the total is 7200, so the time-out holds per wait, not for the whole field.
  for (char byte : head(int64_t{5} << 30)) stream.data(std::string(1, byte)).pause(900);
  EXPECT_EQ(readFixed64(stream, 1000), int64_t{5} << 30);
}

TEST(FrameTest, Fixed64GivesUpWhenAPieceIsLate) {
  MemoryStream stream;
  // The 1001 ms pause outlasts the 1000 ms wait after three bytes, so the field is given up.
  stream.data(head(7).substr(0, 3)).pause(1001).data(head(7).substr(3));
  EXPECT_EQ(readFixed64(stream, 1000), std::nullopt);
}

struct ReadCase {
  const char* label;
  std::function<void(MemoryStream&)> script;
  std::string payload;
  std::string next;  // what the following frame read yields
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.label; }

class ReadFrameTest : public ::testing::TestWithParam<ReadCase> {};

// The second read shows which bytes the first one consumed.
TEST_P(ReadFrameTest, ReadsByTheRules) {
  MemoryStream stream;
  GetParam().script(stream);
  EXPECT_EQ(readFramePayload(stream), GetParam().payload);
  EXPECT_EQ(readFramePayload(stream), GetParam().next);
}

// A timed-out wait uses up only that much of a pause, so the following read runs through the rest
// and finds the late frame. A cut head yields "", a payload that stops early yields what came, and
// a closed or failed stream ends the next read with "".
INSTANTIATE_TEST_SUITE_P(
    Table, ReadFrameTest,
    ::testing::Values(
        ReadCase{"whole", [](MemoryStream& s) { s.data(frame("name") + frame("desk")); }, "name",
                 "desk"},
        ReadCase{"head_split_in_two",
                 [](MemoryStream& s) {
                   std::string f = frame("file") + frame("x");
                   s.data(f.substr(0, 3)).pause(500).data(f.substr(3));
                 },
                 "file", "x"},
        ReadCase{"payload_in_pieces",
                 [](MemoryStream& s) {
                   s.data(head(3000));
                   // Pauses of 999 ms between pieces must be waited through at the default wait,
                   // while the 1001 ms pauses below must time out.
                   for (int i = 0; i < 30; ++i) s.data(std::string(100, 'a' + i % 26)).pause(999);
                   s.data(frame("msg"));
                 },
                 [] {
                   std::string p;
                   for (int i = 0; i < 30; ++i) p += std::string(100, 'a' + i % 26);
                   return p;
                 }(),
                 "msg"},
        ReadCase{"nothing_in_time_consumes_nothing",
                 [](MemoryStream& s) { s.pause(1001).data(frame("late")); }, "", "late"},
        ReadCase{"empty_frame", [](MemoryStream& s) { s.data(head(0) + frame("b")); }, "", "b"},
        ReadCase{"negative_length", [](MemoryStream& s) { s.data(head(-5) + frame("b")); }, "",
                 "b"},
        ReadCase{"payload_stops_early",
                 [](MemoryStream& s) { s.data(head(10) + "abcd").pause(1001).data(frame("z")); },
                 "abcd", "z"},
        ReadCase{"head_cut_short",
                 [](MemoryStream& s) { s.data(head(4).substr(0, 5)).pause(1001).data(frame("q")); },
                 "", "q"},
        ReadCase{"connection_closed_midway", [](MemoryStream& s) { s.data(head(10) + "ab"); }, "ab",
                 ""},
        ReadCase{"receive_error", [](MemoryStream& s) { s.data(head(10) + "ab").failure(); }, "ab",
                 ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(FrameTest, OversizedPayloadIsCutButReadToItsEnd) {
  MemoryStream stream;
  std::string payload(5000, 'p');
  // Marks the last byte inside the 100-byte keep limit, showing that what is kept is the start of
  // the payload.
  payload[99] = 'L';
  stream.data(frame(payload) + frame("msg"));
  std::string kept = readFramePayload(stream, kFrameWaitMs, 100);
  EXPECT_EQ(kept, payload.substr(0, 100));
  EXPECT_EQ(readFramePayload(stream), "msg") << "the stream stays in step";
}

TEST(FrameTest, DefaultKeepLimitIs16MiB) {
  MemoryStream stream;
  // Announces 4096 bytes over the default limit, sent in 1 MiB chunks; only 16 MiB come back, but
  // every byte is read, so "msg" follows.
  const size_t announced = kMaxKeptFrameBytes + 4096;
  stream.data(head(announced));
  for (size_t sent = 0; sent < announced; sent += 1 << 20) {
    stream.data(std::string(std::min<size_t>(1 << 20, announced - sent), 'x'));
  }
  stream.data(frame("msg"));
  EXPECT_EQ(readFramePayload(stream).size(), size_t{16} << 20);
  EXPECT_EQ(readFramePayload(stream), "msg");
}

TEST(FrameTest, HugeAnnouncedLengthReservesNothing) {
  MemoryStream stream;
  // Only nine bytes follow a length of INT64_MAX. The read must not size a buffer from the
  // announcement, and it ends with what arrived when the stream closes.
  stream.data(head(INT64_MAX) + "only this");
  EXPECT_EQ(readFramePayload(stream), "only this");
}

TEST(FrameTest, RecieveLineDecodesTheCodePage) {
  MemoryStream stream;
  // A single byte outside ASCII in the payload must come back as a two-byte UTF-8 sequence.
  stream.data(frame("caf\xE9"));
  EXPECT_EQ(recieveLine(stream), "caf\xC3\xA9");
}

}  // namespace
}  // namespace lumbra::transfer
