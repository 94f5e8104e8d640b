// The session loop of the receiving side, fed from memory on a simulated clock.

#include "transfer/incoming_session.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "support/memory_stream.h"
#include "support/temp_folder.h"
#include "transfer/receive_test_data.h"

namespace lumbra::transfer {
namespace {

using testing::exampleSession;
using testing::fileRecord;
using testing::fixed64;
using testing::frame;
using testing::MemoryStream;
using testing::msgRecord;
using testing::nameRecord;
using testing::patterned;
using testing::TempFolder;
using Files = std::map<std::string, std::string>;  // path below the receive folder -> content
using Messages = std::vector<std::pair<std::string, std::string>>;  // text, name

// Drives the receiving side's session handler with a scripted in-memory stream whose clock moves
// only through pauses, then checks the files left below a temporary receive folder and the
// messages queued. Every run builds a fresh handler over the fixture's shared folder setting,
// message queue and claim set, so a test can change the folder, hold a claim or read the queue
// around a run. A table of record scripts covers parsing, splitting and timeouts. Single tests
// cover the waits, replacing and creating files, creation failures, claims, a failed write under a
// file size limit, the content observer and rereading the folder per record.
class IncomingSessionTest : public ::testing::Test {
 protected:
  // The options and observer are handed to a new handler each call; the result is whatever
  // TcpServer1Accept returns, which these tests expect to be false only when a file could not be
  // created or was claimed.
  bool run(MemoryStream& stream, IncomingOptions options = {}, ContentObserver observer = {}) {
    IncomingHandler handler(folder_, mesg_, options, claims_);
    handler.setContentObserver(std::move(observer));
    return handler.TcpServer1Accept(stream);
  }

  // The regular files below the receive folder with their contents.
  Files files() const {
    Files found;
    // A session that never stored a file may leave no receive folder at all, so an absent folder
    // yields an empty map instead of an iterator error.
    if (!std::filesystem::exists(receive_)) return found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(receive_)) {
      if (entry.is_regular_file()) {
        // Keys are paths relative to the receive folder, so a stored "desk/a.txt" compares equal
        // to the expected tables whatever the temporary folder is.
        found[entry.path().lexically_relative(receive_).string()] =
            testing::readBytes(entry.path().string());
      }
    }
    return found;
  }

  Messages messages() {
    Messages taken;
    // Only text and name are kept; the host is checked separately in the example test by reading
    // the queue directly.
    for (const PendingMessage& m : mesg_.takeAll()) taken.emplace_back(m.text, m.name);
    return taken;
  }

  // Declared first because receive_ is built from it, and members are initialised in declaration
  // order.
  TempFolder temp_;
  std::string receive_ = temp_ / "recv";
  // The handler reads the receive folder from this shared value, so folder_.set before or during a
  // run redirects where files land.
  settings::SharedText folder_{receive_};
  PendingMessages mesg_;
  // Shared with every handler the fixture builds, so a test can hold a claim that the session
  // under test then runs into.
  FileClaims claims_;
};

TEST_F(IncomingSessionTest, TheExampleSessionStoresTheFileAndQueuesTheMessage) {
  MemoryStream stream;
  stream.setRemoteAddress("10.213.0.2");
  // The name record "desk" shows up in two forms: as the folder of the stored file and as the
  // message name "desk\\" with a trailing backslash.
  stream.data(exampleSession());
  EXPECT_TRUE(run(stream));
  EXPECT_EQ(files(), (Files{{"desk/a.txt", "hello"}}));
  std::vector<PendingMessage> queued = mesg_.takeAll();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].text, "hi");
  EXPECT_EQ(queued[0].name, "desk\\");
  // The host comes from the stream's remote address, not from any record.
  EXPECT_EQ(queued[0].host, "10.213.0.2");
  EXPECT_TRUE(stream.written().empty()) << "the receiver never writes";
}

TEST_F(IncomingSessionTest, DefaultTimeoutsAreTheProtocols) {
  IncomingOptions defaults;
  EXPECT_EQ(defaults.commandWaitMs, 5000);
  EXPECT_EQ(defaults.frameWaitMs, 1000);
  EXPECT_EQ(defaults.sizeWaitMs, 5000);
  EXPECT_EQ(defaults.contentWaitMs, 5000);
  // 256 << 10 is 262144 bytes; the big-content cases are sized against this buffer.
  EXPECT_EQ(kContentBufferSize, size_t{256} << 10);
}

struct SessionCase {
  const char* label;
  // Fills the stream with data, pauses and failures before the run; files and messages are what
  // must result.
  std::function<void(MemoryStream&)> script;
  Files files;
  Messages messages;
};

// Lets gtest print a case by its label instead of dumping the std::function and maps.
void PrintTo(const SessionCase& c, std::ostream* os) { *os << c.label; }

class SessionTableTest : public IncomingSessionTest,
                         public ::testing::WithParamInterface<SessionCase> {};

TEST_P(SessionTableTest, StoresAndQueuesWhatTheRecordsSay) {
  MemoryStream stream;
  GetParam().script(stream);
  EXPECT_TRUE(run(stream));
  EXPECT_EQ(files(), GetParam().files);
  EXPECT_EQ(messages(), GetParam().messages);
}

// 614407 bytes: more than two buffers of 262144 and not a multiple, so the last read of the
// content is partial.
const std::string kBig = patterned(600 * 1024 + 7);
const std::string kLong = [] {  // ASCII: it arrives unchanged through the code page
  std::string text;
  for (int i = 0; i < 3000; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}();

INSTANTIATE_TEST_SUITE_P(
    Table, SessionTableTest,
    ::testing::Values(
        SessionCase{"empty_file",
                    [](MemoryStream& s) {
                      // A zero-length content still creates the file, and the backslash in
                      // "e\\empty.txt" becomes a subfolder.
                      s.data(nameRecord("desk") + fileRecord("e\\empty.txt", "") + msgRecord("m"));
                    },
                    {{"desk/e/empty.txt", ""}},
                    {{"m", "desk\\"}}},
        SessionCase{"second_name_replaces_the_first",
                    [](MemoryStream& s) {
                      // The name stays in force until the next name record, so "x" goes under "a"
                      // and "y" and the message under "b".
                      s.data(nameRecord("a") + fileRecord("x", "1") + nameRecord("b") +
                             fileRecord("y", "2") + msgRecord("m"));
                    },
                    {{"a/x", "1"}, {"b/y", "2"}},
                    {{"m", "b\\"}}},
        SessionCase{"no_name_record",
                    [](MemoryStream& s) { s.data(fileRecord("x", "1") + msgRecord("m")); },
                    {{"x", "1"}},
                    {{"m", ""}}},
        SessionCase{"empty_message_is_queued",
                    [](MemoryStream& s) { s.data(nameRecord("desk") + msgRecord("")); },
                    {},
                    {{"", "desk\\"}}},
        SessionCase{
            "every_message_is_queued",
            [](MemoryStream& s) { s.data(msgRecord("one") + nameRecord("d") + msgRecord("two")); },
            {},
            {{"one", ""}, {"two", "d\\"}}},
        SessionCase{"message_of_3000_bytes",
                    [](MemoryStream& s) { s.data(nameRecord("d") + msgRecord(kLong)); },
                    {},
                    {{kLong, "d\\"}}},
        SessionCase{"unknown_command_words_are_skipped",
                    [](MemoryStream& s) {
                      // Command words match only exactly: capitalised, truncated, plural, empty
                      // and 100000-byte words are all read as whole frames and passed over without
                      // breaking the parse of the records that follow.
                      s.data(frame("File") + frame("ping") + frame("") + frame("names") +
                             frame("msgs") + frame("nam") + frame(std::string(100000, 'n')) +
                             nameRecord("d") + frame("MSG") + fileRecord("x", "1") +
                             msgRecord("m"));
                    },
                    {{"d/x", "1"}},
                    {{"m", "d\\"}}},
        SessionCase{"size_split_by_the_network",
                    [](MemoryStream& s) {
                      // The size's bytes are split after the third; each 4900 ms gap stays under
                      // the 5000 ms size wait, so the pieces are joined.
                      std::string size = fixed64(5);
                      s.data(nameRecord("d") + frame("file") + frame("x") + size.substr(0, 3))
                          .pause(4900)
                          .data(size.substr(3))
                          .pause(4900)
                          .data("hello" + msgRecord("m"));
                    },
                    {{"d/x", "hello"}},
                    {{"m", "d\\"}}},
        SessionCase{"frame_heads_split_by_the_network",
                    [](MemoryStream& s) {
                      std::string all =
                          nameRecord("desk") + fileRecord("a.txt", "hello") + msgRecord("hi");
                      // Cut inside the heads of the name frame and of the "file" frame.
                      s.data(all.substr(0, 14)).pause(900).data(all.substr(14, 14)).pause(900);
                      s.data(all.substr(28, 6)).pause(900).data(all.substr(34));
                    },
                    {{"desk/a.txt", "hello"}},
                    {{"hi", "desk\\"}}},
        SessionCase{"late_size_drops_the_record",
                    [](MemoryStream& s) {
                      // The size comes too late: the record is dropped, and its size and content
                      // are then read as a frame ("hello", an unknown word).
                      s.data(nameRecord("d") + frame("file") + frame("x"))
                          .pause(5001)
                          .data(fixed64(5) + "hello" + msgRecord("m"));
                    },
                    {},
                    {{"m", "d\\"}}},
        SessionCase{"negative_size_drops_the_record",
                    [](MemoryStream& s) {
                      // After the record with size -5 is dropped, the next bytes still parse as a
                      // complete record, so "y" is stored.
                      s.data(nameRecord("d") + frame("file") + frame("x") + fixed64(-5) +
                             fileRecord("y", "2") + msgRecord("m"));
                    },
                    {{"d/y", "2"}},
                    {{"m", "d\\"}}},
        SessionCase{"content_in_pieces_within_the_wait",
                    [](MemoryStream& s) {
                      // Each 4999 ms gap is just under the 5000 ms content wait, yet together they
                      // take 9998 ms, so the wait must restart with every piece that arrives.
                      s.data(nameRecord("d") + frame("file") + frame("x") + fixed64(10) + "abc")
                          .pause(4999)
                          .data("defg")
                          .pause(4999)
                          .data("hij" + msgRecord("m"));
                    },
                    {{"d/x", "abcdefghij"}},
                    {{"m", "d\\"}}},
        SessionCase{"content_stops_and_the_peer_closes",
                    [](MemoryStream& s) {
                      // After 4 of the 10 announced bytes the stream ends: the partial file is
                      // kept and no message arrives.
                      s.data(nameRecord("d") + frame("file") + frame("x") + fixed64(10) + "abcd");
                    },
                    {{"d/x", "abcd"}},
                    {}},
        SessionCase{
            "receive_error_mid_file",
            [](MemoryStream& s) {
              // A receive error after the same 4 bytes leaves the same partial file as a close.
              s.data(nameRecord("d") + frame("file") + frame("x") + fixed64(10) + "abcd").failure();
            },
            {{"d/x", "abcd"}},
            {}},
        SessionCase{"content_larger_than_the_buffer_then_the_next_record_in_one_piece",
                    [](MemoryStream& s) {
                      // The bytes that follow the big content in the same receive must be taken as
                      // the start of the next record, not lost with the buffer.
                      s.data(nameRecord("d") + fileRecord("big", kBig) + fileRecord("small", "s") +
                             msgRecord("m"));
                    },
                    {{"d/big", kBig}, {"d/small", "s"}},
                    {{"m", "d\\"}}},
        SessionCase{"path_frame_shorter_than_announced",
                    [](MemoryStream& s) {
                      // The path frame announces 10 bytes but 3 come: after the frame wait the
                      // path is what came.
                      s.data(nameRecord("d") + frame("file") + fixed64(10) + "abc")
                          .pause(1001)
                          .data(fixed64(2) + "hi" + msgRecord("m"));
                    },
                    {{"d/abc", "hi"}},
                    {{"m", "d\\"}}},
        SessionCase{"refused_path_is_read_and_thrown_away",
                    [](MemoryStream& s) {
                      // The refused path's 614407 content bytes are consumed, so the following
                      // "ok" record is found where it starts.
                      s.data(nameRecord("d") + fileRecord("..\\..\\x", kBig) +
                             fileRecord("ok", "fine") + msgRecord("m"));
                    },
                    {{"d/ok", "fine"}},
                    {{"m", "d\\"}}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(IncomingSessionTest, APeerThatSendsNothingIsDroppedAfterTheCommandWait) {
  for (IncomingOptions options : {IncomingOptions{}, IncomingOptions{.commandWaitMs = 300}}) {
    MemoryStream stream;
    // Nothing arrives within 100000 ms, so the data after the pause is never read.
    stream.pause(100000).data(exampleSession());
    EXPECT_TRUE(run(stream, options));
    // The clock stops exactly at the command wait, 5000 ms with defaults and 300 ms with the
    // override.
    EXPECT_EQ(stream.clockMs(), options.commandWaitMs);
    // With no file record read, the receive folder is never created.
    EXPECT_FALSE(std::filesystem::exists(receive_));
    EXPECT_TRUE(messages().empty());
  }
}

TEST_F(IncomingSessionTest, TheCommandWaitStartsAfreshWithEachRecord) {
  struct Case {
    int64_t gap;
    bool secondArrives;
  };
  // 4999 ms passes twice, 9998 ms in all, and both messages still arrive, so the command wait
  // restarts per record; 5001 ms ends the session after "first".
  for (Case c : {Case{4999, true}, Case{5001, false}}) {
    MemoryStream stream;
    stream.data(nameRecord("d") + msgRecord("first"))
        .pause(c.gap)
        .data(msgRecord("second"))
        .pause(c.gap)
        .data(msgRecord("third"));
    EXPECT_TRUE(run(stream));
    Messages expected = {{"first", "d\\"}};
    if (c.secondArrives) expected = {{"first", "d\\"}, {"second", "d\\"}, {"third", "d\\"}};
    EXPECT_EQ(messages(), expected) << c.gap;
  }
}

TEST_F(IncomingSessionTest, ContentThatStopsEndsTheFileAfterTheContentWait) {
  MemoryStream stream;
  stream.data(nameRecord("d") + frame("file") + frame("x") + fixed64(10) + "abcd").pause(100000);
  // Designated initialisers keep the other waits at their defaults.
  EXPECT_TRUE(run(stream, {.commandWaitMs = 300, .contentWaitMs = 700}));
  EXPECT_EQ(files(), (Files{{"d/x", "abcd"}}));
  // 700 + 300 = 1000 ms: the stalled content ends after the content wait, then the command wait
  // runs out with no more data.
  EXPECT_EQ(stream.clockMs(), 700 + 300) << "content wait, then the next command wait";
}

TEST_F(IncomingSessionTest, AnExistingFileIsReplaced) {
  std::filesystem::create_directories(receive_ + "/d");
  // The old content is longer than "new", so a leftover tail would show if the file were not
  // truncated.
  testing::writeBytes(receive_ + "/d/x", "old and longer content");
  MemoryStream stream;
  stream.data(nameRecord("d") + fileRecord("x", "new"));
  EXPECT_TRUE(run(stream));
  EXPECT_EQ(files(), (Files{{"d/x", "new"}}));
}

TEST_F(IncomingSessionTest, TheReceiveFolderAndAllFoldersOfThePathAreCreated) {
  std::string deep = temp_ / "not/yet/there";
  // The receive folder itself does not exist yet; all three levels and the path's folders must be
  // created.
  folder_.set(deep);
  MemoryStream stream;
  stream.data(nameRecord("d") + fileRecord("b\\c\\d.txt", "x"));
  EXPECT_TRUE(run(stream));
  EXPECT_EQ(testing::readBytes(deep + "/d/b/c/d.txt"), "x");
}

TEST_F(IncomingSessionTest, AFileThatCannotBeCreatedEndsTheSession) {
  std::filesystem::create_directories(receive_);
  // A regular file named "d" stands where the folder for sender "d" must go, so creating "d/x"
  // fails.
  testing::writeBytes(receive_ + "/d", "a file where the sender's folder should be");
  MemoryStream stream;
  stream.data(nameRecord("e") + fileRecord("first", "1") + nameRecord("d") + fileRecord("x", "2") +
              nameRecord("e") + fileRecord("later", "3") + msgRecord("lost"));
  EXPECT_FALSE(run(stream)) << "the session ended by a failure";
  // "e/first" was stored before the failure; "e/later" and the message after it are never reached.
  EXPECT_EQ(files(),
            (Files{{"d", "a file where the sender's folder should be"}, {"e/first", "1"}}));
  EXPECT_TRUE(messages().empty()) << "the message of the session is lost";
}

TEST_F(IncomingSessionTest, AFileAnotherSessionIsWritingCannotBeCreated) {
  std::filesystem::create_directories(receive_ + "/d");
  testing::writeBytes(receive_ + "/d/x", "being written");
  // Held for the whole test, so the session finds the path already claimed and must not touch the
  // existing content.
  FileClaim other(claims_, receive_ + "/d/x");
  MemoryStream stream;
  stream.data(nameRecord("d") + fileRecord("x", "second") + msgRecord("lost"));
  EXPECT_FALSE(run(stream));
  EXPECT_EQ(files(), (Files{{"d/x", "being written"}}));
  EXPECT_TRUE(messages().empty());
}

TEST_F(IncomingSessionTest, TheClaimIsReleasedWhenTheFileIsClosed) {
  MemoryStream stream;
  // The second record for "x" claims the same path the first one held.
  stream.data(nameRecord("d") + fileRecord("x", "1") + fileRecord("x", "2"));
  EXPECT_TRUE(run(stream)) << "the same session writes the same path twice, one after the other";
  EXPECT_EQ(files(), (Files{{"d/x", "2"}}));
  // Claiming succeeding after the run shows the session left no claim on the path.
  EXPECT_TRUE(claims_.claim(receive_ + "/d/x"));
}

// A write fails (here: the file size limit of the process) in the middle of a file: the file
// keeps what was written before the failure, the rest of its content is received and dropped,
// and the session goes on.
TEST_F(IncomingSessionTest, AFailedWriteEndsTheFileButNotTheSession) {
  // 786432 bytes, three buffers' worth, so the write past the limit happens mid-content.
  const std::string content = patterned(3 * kContentBufferSize);
  // 263144 bytes: a little more than one buffer, so the first buffer is written whole before a
  // write fails.
  const rlim_t limit = kContentBufferSize + 1000;
  MemoryStream stream;
  stream.data(nameRecord("d") + frame("file") + frame("x") + fixed64(content.size()));
  // Fed in 4096-byte pieces, 192 of them.
  for (size_t at = 0; at < content.size(); at += 4096) stream.data(content.substr(at, 4096));
  stream.data(fileRecord("y", "next") + msgRecord("m"));

  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // Ignoring SIGXFSZ makes a write past the limit return an error instead of ending the process.
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit low = saved;
  low.rlim_cur = limit;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
  bool ok = run(stream);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);

  EXPECT_TRUE(ok);
  // The stored file holds exactly the first 263144 bytes; "y" after it is stored in full.
  EXPECT_EQ(files(), (Files{{"d/x", content.substr(0, limit)}, {"d/y", "next"}}));
  EXPECT_EQ(messages(), (Messages{{"m", "d\\"}}));
}

// The measuring hook sees every file record once its content has ended: stored, cut short, or
// thrown away for a refused path, with the bytes that came and the time between the first and
// the last of them.
TEST_F(IncomingSessionTest, TheContentObserverSeesEachFileRecordWithItsBytesAndTimes) {
  // 267144 bytes, more than one buffer, so the content cannot come in a single receive.
  const std::string big = patterned(kContentBufferSize + 5000);
  MemoryStream stream;
  stream.data(nameRecord("d") + frame("file") + frame("big") + fixed64(big.size()));
  stream.data(big.substr(0, 1000)).data(big.substr(1000));  // arrives in two receives at least
  // "short" announces 10 bytes but only 4 follow before the stream ends, so its record ends by the
  // 100 ms content wait.
  stream.data(fileRecord("empty", "") + fileRecord("..\\out", "refused") + frame("file") +
              frame("short") + fixed64(10) + "abcd");
  std::vector<ContentTiming> seen;
  EXPECT_TRUE(run(stream, {.commandWaitMs = 100, .contentWaitMs = 100},
                  [&](const ContentTiming& timing) { seen.push_back(timing); }));

  struct Expected {
    std::string filename;
    int64_t size, received;
  };
  const Expected expected[] = {
      {"big", static_cast<int64_t>(big.size()), static_cast<int64_t>(big.size())},
      {"empty", 0, 0},
      {"..\\out", 7, 7},
      {"short", 10, 4}};
  ASSERT_EQ(seen.size(), std::size(expected));
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].filename, expected[i].filename);
    EXPECT_EQ(seen[i].size, expected[i].size) << expected[i].filename;
    EXPECT_EQ(seen[i].received, expected[i].received) << expected[i].filename;
    EXPECT_LE(seen[i].first, seen[i].last) << expected[i].filename;
  }
  EXPECT_LT(seen[0].first, seen[0].last) << "first and last byte came in different receives";
  // A record with no content bytes reports a default time point.
  EXPECT_EQ(seen[1].first, std::chrono::steady_clock::time_point{}) << "no byte, no time";
  // The refused record leaves no file anywhere below the receive folder.
  EXPECT_EQ(files(), (Files{{"d/big", big}, {"d/empty", ""}, {"d/short", "abcd"}}));
}

TEST_F(IncomingSessionTest, TheReceiveFolderIsReadForEachFileRecord) {
  // A stream that changes the receive folder once the first file record has been read whole.
  class SwitchingStream : public MemoryStream {
   public:
    SwitchingStream(size_t at, std::function<void()> action) : at_(at), action_(action) {}
    // After passing the data on, fires the action once the bytes handed out reach at_;
    // std::exchange clears it first so it runs only once.
    long receive(void* buffer, size_t size) override {
      long n = MemoryStream::receive(buffer, size);
      if (action_ && received() >= at_) std::exchange(action_, nullptr)();
      return n;
    }

   private:
    size_t at_;
    std::function<void()> action_;
  };
  std::string first = nameRecord("d") + fileRecord("one", "1");
  std::string other = temp_ / "other";
  // Switches the folder right after the first record's last byte, before the second record is
  // parsed.
  SwitchingStream stream(first.size(), [&] { folder_.set(other); });
  stream.data(first).data(fileRecord("two", "2"));
  EXPECT_TRUE(run(stream));
  EXPECT_EQ(testing::readBytes(receive_ + "/d/one"), "1");
  EXPECT_EQ(testing::readBytes(other + "/d/two"), "2");
  // The second record goes only to the new folder, so the folder is read per record and not once
  // per session.
  EXPECT_FALSE(std::filesystem::exists(receive_ + "/d/two"));
}

}  // namespace
}  // namespace lumbra::transfer
