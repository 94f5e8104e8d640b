// The receiving side over real sockets: the listener on loopback and an ephemeral port, with
// short time-outs, running the incoming handler.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "port/tcp_listener.h"
#include "support/temp_folder.h"
#include "transfer/incoming_session.h"
#include "transfer/receive_test_data.h"

namespace lumbra::transfer {
namespace {

using testing::exampleSession;
using testing::fileRecord;
using testing::fixed64;
using testing::frame;
using testing::msgRecord;
using testing::nameRecord;
using testing::patterned;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testing::TempFolder;

constexpr IncomingOptions kShort{
    .commandWaitMs = 400, .frameWaitMs = 200, .sizeWaitMs = 400, .contentWaitMs = 400};

// A receiving copy: listener, handler, receive folder and pending messages, with a record of
// every session's end.
class Receiver {
 public:
  explicit Receiver(IncomingOptions options = kShort)
      : handler_(folder_, mesg_, options),
        listener_({.address = "127.0.0.1", .port = 0},
                  [this](port::TcpStream& stream) { return session(stream); }) {
    started_ = listener_.start();
  }

  bool started() const { return started_; }
  std::string port() const { return std::to_string(listener_.port()); }
  std::string receiveFolder() const { return receive_; }
  settings::SharedText& folder() { return folder_; }
  const TempFolder& temp() const { return temp_; }
  PendingMessages& mesg() { return mesg_; }

  // Connects, sends the bytes, closes; false when the connection or the send failed.
  bool send(const std::string& bytes) const {
    auto client = port::TcpStream::connect("127.0.0.1", port());
    return client && client->sendAll(bytes.data(), bytes.size());
  }

  // Waits until count sessions have ended in all; their results in the order they ended.
  std::vector<bool> waitForSessions(size_t count, int timeoutMs = 5000) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, milliseconds(timeoutMs), [&] { return results_.size() >= count; });
    return results_;
  }

  int peakSessions() {
    std::lock_guard lock(mutex_);
    return peak_;
  }
  size_t sessionThreads() {
    std::lock_guard lock(mutex_);
    return threads_.size();
  }

 private:
  bool session(port::TcpStream& stream) {
    {
      std::lock_guard lock(mutex_);
      peak_ = std::max(peak_, ++running_);
      threads_.insert(std::this_thread::get_id());
    }
    bool ok = handler_.TcpServer1Accept(stream);
    std::lock_guard lock(mutex_);
    --running_;
    results_.push_back(ok);
    changed_.notify_all();
    return ok;
  }

  TempFolder temp_{"lumbra-recv"};
  std::string receive_ = temp_ / "a/b/recv";  // deep, so climbs land inside temp_ and show
  settings::SharedText folder_{receive_};
  PendingMessages mesg_;
  IncomingHandler handler_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> results_;
  int running_ = 0, peak_ = 0;
  std::set<std::thread::id> threads_;
  port::TcpListener listener_;  // last: stopped before the rest goes
  bool started_ = false;
};

TEST(IncomingListenerTest, TheExampleSessionArrives) {
  Receiver receiver;
  ASSERT_TRUE(receiver.started());
  ASSERT_EQ(exampleSession().size(), 83u);
  ASSERT_TRUE(receiver.send(exampleSession()));
  EXPECT_EQ(receiver.waitForSessions(1), std::vector<bool>{true});
  EXPECT_EQ(testing::readBytes(receiver.receiveFolder() + "/desk/a.txt"), "hello");
  std::vector<PendingMessage> queued = receiver.mesg().takeAll();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].text, "hi");
  EXPECT_EQ(queued[0].name, "desk\\");
  EXPECT_EQ(queued[0].host, "127.0.0.1");
}

TEST(IncomingListenerTest, SmallAndUnusualRecordsArrive) {
  Receiver receiver;
  std::string longText;
  for (int i = 0; i < 3000; ++i) longText += static_cast<char>('A' + i % 26);
  ASSERT_TRUE(receiver.send(frame("hello") + frame("File") + nameRecord("desk") +
                            fileRecord("empty.txt", "") + frame("") + fileRecord("x", "1") +
                            msgRecord(longText)));
  EXPECT_EQ(receiver.waitForSessions(1), std::vector<bool>{true});
  std::string desk = receiver.receiveFolder() + "/desk/";
  EXPECT_TRUE(std::filesystem::is_regular_file(desk + "empty.txt"));
  EXPECT_EQ(std::filesystem::file_size(desk + "empty.txt"), 0u);
  EXPECT_EQ(testing::readBytes(desk + "x"), "1");
  std::vector<PendingMessage> queued = receiver.mesg().takeAll();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].text, longText);
}

// The fields of a session cut in two where TCP could cut them, each piece sent on its own.
TEST(IncomingListenerTest, FieldsSplitByTheNetworkArriveWhole) {
  Receiver receiver;
  auto client = port::TcpStream::connect("127.0.0.1", receiver.port());
  ASSERT_TRUE(client);
  int on = 1;
  ::setsockopt(client->fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  std::string content = patterned(100000);
  std::string bytes = nameRecord("desk") + fileRecord("split.bin", content) + msgRecord("m");
  const size_t nameHead = 12 + 3, sizeField = 24 + 12 + 17 + 5;  // inside the head, the size
  for (auto [from, to] :
       {std::pair<size_t, size_t>{0, nameHead}, {nameHead, sizeField}, {sizeField, bytes.size()}}) {
    ASSERT_TRUE(client->sendAll(bytes.data() + from, to - from));
    std::this_thread::sleep_for(milliseconds(100));  // within the frame and size waits
  }
  client->shutdownAndClose();
  EXPECT_EQ(receiver.waitForSessions(1), std::vector<bool>{true});
  EXPECT_EQ(testing::readBytes(receiver.receiveFolder() + "/desk/split.bin"), content);
  EXPECT_EQ(receiver.mesg().takeAll().size(), 1u);
}

// Each hostile record is followed, in the same session, by a good one that must still arrive;
// after each session nothing may exist outside the receive folder.
struct HostileCase {
  const char* label;
  std::string name;     // the name record's text; none when empty
  std::string path;     // the hostile relative path
  std::string landsAt;  // where it may land, below the receive folder; empty: refused
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.label; }

class HostilePathTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostilePathTest, NothingIsWrittenOutsideTheReceiveFolder) {
  const HostileCase& c = GetParam();
  Receiver receiver;
  std::string session;
  if (!c.name.empty()) session += nameRecord(c.name);
  session += fileRecord(c.path, "hostile content") + nameRecord("good") +
             fileRecord("good.txt", "good content") + msgRecord("after");
  ASSERT_TRUE(receiver.send(session));
  EXPECT_EQ(receiver.waitForSessions(1), std::vector<bool>{true});

  std::string receive = receiver.receiveFolder();
  EXPECT_EQ(testing::readBytes(receive + "/good/good.txt"), "good content");
  ASSERT_EQ(receiver.mesg().takeAll().size(), 1u);
  // Everything in the temporary folder is the receive folder, its parents, or below it.
  for (const std::string& entry : receiver.temp().tree()) {
    EXPECT_TRUE(entry == "a" || entry == "a/b" || entry.starts_with("a/b/recv"))
        << "outside the receive folder: " << entry;
  }
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(receive)) {
    if (entry.is_regular_file()) files.insert(entry.path().lexically_relative(receive).string());
  }
  std::set<std::string> expected = {"good/good.txt"};
  if (!c.landsAt.empty()) expected.insert(c.landsAt);
  EXPECT_EQ(files, expected);
  if (!c.landsAt.empty()) {
    EXPECT_EQ(testing::readBytes(receive + "/" + c.landsAt), "hostile content");
  }
  EXPECT_FALSE(std::filesystem::exists("/tmp/lumbra-escaped.txt"));
  EXPECT_FALSE(std::filesystem::exists("/lumbra-escaped.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostilePathTest,
    ::testing::Values(
        HostileCase{"parent", "desk", "../escaped.txt", ""},
        HostileCase{"parent_backslash", "desk", "..\\escaped.txt", ""},
        HostileCase{"sub_then_two_up", "desk", "sub/../../escaped.txt", ""},
        HostileCase{"folder_two_up", "desk", "a\\..\\..\\x", ""},
        HostileCase{"mixed_separators", "desk", "a/..\\../b\\..\\..\\escaped.txt", ""},
        HostileCase{"far_up", "desk", "..\\..\\..\\..\\..\\..\\..\\..\\tmp\\lumbra-escaped.txt",
                    ""},
        HostileCase{"dot_dot_alone", "desk", "..", ""},
        HostileCase{"no_name_parent", "", "..\\escaped.txt", ""},
        HostileCase{"leading_separator", "desk", "\\lumbra-escaped.txt", "desk/lumbra-escaped.txt"},
        HostileCase{"absolute", "desk", "/tmp/lumbra-escaped.txt", "desk/tmp/lumbra-escaped.txt"},
        HostileCase{"double_slash", "desk", "//tmp/absolute.txt", "desk/tmp/absolute.txt"},
        HostileCase{"drive", "desk", "C:\\x.txt", "desk/C:/x.txt"},
        HostileCase{"dot_dot_staying_inside", "desk", "a\\..\\x.txt", "desk/x.txt"},
        HostileCase{"name_dot_dot", "..", "escaped.txt", ""},
        HostileCase{"name_climbing", "x\\..\\..\\..", "escaped.txt", ""},
        HostileCase{"name_with_separator", "team\\desk", "x.txt", "team/desk/x.txt"},
        HostileCase{"name_absolute", "/tmp", "lumbra-escaped.txt", "tmp/lumbra-escaped.txt"},
        HostileCase{"nul_in_path", "desk", std::string("a\0b", 3), ""},
        HostileCase{"nul_in_name", std::string("d\0e", 3), "x.txt", ""},
        HostileCase{"folder_only", "desk", "dir\\", ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(IncomingListenerTest, TwelveSimultaneousSessionsCompleteThroughTenThreads) {
  Receiver receiver;
  std::vector<std::thread> senders;
  for (int i = 0; i < 12; ++i) {
    senders.emplace_back([&, i] {
      auto client = port::TcpStream::connect("127.0.0.1", receiver.port());
      ASSERT_TRUE(client);
      std::string content = patterned(50000, i);
      std::string head = nameRecord("peer" + std::to_string(i)) + frame("file") + frame("f.bin") +
                         fixed64(static_cast<int64_t>(content.size())) + content.substr(0, 100);
      ASSERT_TRUE(client->sendAll(head.data(), head.size()));
      std::this_thread::sleep_for(milliseconds(150));  // so the sessions overlap
      std::string rest = content.substr(100) + msgRecord("m" + std::to_string(i));
      ASSERT_TRUE(client->sendAll(rest.data(), rest.size()));
    });
  }
  for (auto& sender : senders) sender.join();
  std::vector<bool> results = receiver.waitForSessions(12);
  EXPECT_EQ(results, std::vector<bool>(12, true));
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(testing::readBytes(receiver.receiveFolder() + "/peer" + std::to_string(i) + "/f.bin"),
              patterned(50000, i))
        << i;
  }
  EXPECT_EQ(receiver.mesg().takeAll().size(), 12u);
  EXPECT_LE(receiver.peakSessions(), 10);
  EXPECT_LE(receiver.sessionThreads(), 10u);
}

TEST(IncomingListenerTest, APeerThatSendsNothingIsDroppedAfterTheCommandWait) {
  Receiver receiver;
  auto client = port::TcpStream::connect("127.0.0.1", receiver.port());
  ASSERT_TRUE(client);
  auto start = Clock::now();
  char byte;
  EXPECT_EQ(client->receiveWithin(&byte, 1, 5000), 0) << "the receiver closes the connection";
  auto waited = Clock::now() - start;
  EXPECT_GE(waited, milliseconds(kShort.commandWaitMs - 20));
  EXPECT_LT(waited, milliseconds(kShort.commandWaitMs + 1000));
  EXPECT_EQ(receiver.waitForSessions(1), std::vector<bool>{true});
  EXPECT_FALSE(std::filesystem::exists(receiver.receiveFolder()));
}

TEST(IncomingListenerTest, APeerThatStopsMidFileLeavesThePartialFile) {
  Receiver receiver;
  auto client = port::TcpStream::connect("127.0.0.1", receiver.port());
  ASSERT_TRUE(client);
  std::string bytes = nameRecord("desk") + frame("file") + frame("part.bin") + fixed64(1000) +
                      std::string(300, 'p');
  ASSERT_TRUE(client->sendAll(bytes.data(), bytes.size()));
  std::this_thread::sleep_for(milliseconds(50));
  auto start = Clock::now();
  client->shutdownAndClose();
  EXPECT_EQ(receiver.waitForSessions(1), std::vector<bool>{true});
  EXPECT_LT(Clock::now() - start, milliseconds(kShort.contentWaitMs)) << "ends at once";
  EXPECT_EQ(testing::readBytes(receiver.receiveFolder() + "/desk/part.bin"), std::string(300, 'p'));
}

TEST(IncomingListenerTest, AFileThatCannotBeCreatedEndsTheSessionAndTheListenerGoesOn) {
  Receiver receiver;
  std::string receive = receiver.receiveFolder();
  std::filesystem::create_directories(receive);
  testing::writeBytes(receive + "/blocked", "a file, not a folder");
  ASSERT_TRUE(receiver.send(nameRecord("blocked") + fileRecord("x", "1") + msgRecord("lost")));
  EXPECT_EQ(receiver.waitForSessions(1), std::vector<bool>{false});
  EXPECT_TRUE(receiver.mesg().takeAll().empty());

  ASSERT_TRUE(receiver.send(exampleSession()));
  EXPECT_EQ(receiver.waitForSessions(2), (std::vector<bool>{false, true}));
  EXPECT_EQ(testing::readBytes(receive + "/desk/a.txt"), "hello");
}

TEST(IncomingListenerTest, TwoSessionsWritingTheSamePathTheSecondEnds) {
  Receiver receiver;
  std::string target = receiver.receiveFolder() + "/desk/same.txt";
  auto first = port::TcpStream::connect("127.0.0.1", receiver.port());
  ASSERT_TRUE(first);
  std::string head = nameRecord("desk") + frame("file") + frame("same.txt") + fixed64(10) + "first";
  ASSERT_TRUE(first->sendAll(head.data(), head.size()));
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(target); }));

  ASSERT_TRUE(receiver.send(nameRecord("desk") + fileRecord("same.txt", "second") +
                            msgRecord("from the second")));
  EXPECT_EQ(receiver.waitForSessions(1), std::vector<bool>{false});

  std::string rest = "-done" + msgRecord("from the first");
  ASSERT_TRUE(first->sendAll(rest.data(), rest.size()));
  first->shutdownAndClose();
  EXPECT_EQ(receiver.waitForSessions(2), (std::vector<bool>{false, true}));
  EXPECT_EQ(testing::readBytes(target), "first-done");
  std::vector<PendingMessage> queued = receiver.mesg().takeAll();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].text, "from the first");

  // The path is free again: a later session replaces the file.
  ASSERT_TRUE(receiver.send(nameRecord("desk") + fileRecord("same.txt", "third")));
  receiver.waitForSessions(3);
  EXPECT_EQ(testing::readBytes(target), "third");
}

}  // namespace
}  // namespace lumbra::transfer
