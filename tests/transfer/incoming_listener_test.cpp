// The receiving side over real sockets: the listener on loopback and an ephemeral port, with
// short time-outs, running the incoming handler.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "port/tcp_listener.h"
#include "support/descriptors.h"
#include "support/private_namespace.h"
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
  int running() {
    std::lock_guard lock(mutex_);
    return running_;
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

// Faults of the peer, the disk and the process. The receiving copy must end the affected
// session, keep what arrived, and go on accepting.

// A client on a plain socket, for what the stream class never does: an abortive close.
class RawClient {
 public:
  explicit RawClient(bool blocking = true)
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0)) {}
  // A non-blocking client returns at once and completes the connection in the background.
  bool connectTo(const std::string& port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return fd_ >= 0 &&
           (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ||
            errno == EINPROGRESS);
  }
  int fd() const { return fd_; }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool send(const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  bool endSending() { return ::shutdown(fd_, SHUT_WR) == 0; }
  // Closes with a zero linger time: the peer gets a reset, not an orderly end.
  void reset() {
    linger abort{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::string describe(const std::vector<bool>& results) {
  std::string out;
  for (bool ok : results) out += ok ? "T" : "F";
  return out;
}

struct ResetCase {
  const char* label;
  bool afterContentOnDisk;  // reset once the sent content is written, or straight after sending
};
void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.label; }

class PeerResetTest : public ::testing::TestWithParam<ResetCase> {};

TEST_P(PeerResetTest, ThePartialFileStaysAndTheNextSessionArrives) {
  Receiver receiver;
  std::string content = patterned(200000);
  const size_t sent = 60000;
  RawClient client;
  ASSERT_TRUE(client.connectTo(receiver.port()));
  ASSERT_TRUE(client.send(nameRecord("desk") + frame("file") + frame("part.bin") +
                          fixed64(static_cast<int64_t>(content.size())) + content.substr(0, sent)));
  std::string target = receiver.receiveFolder() + "/desk/part.bin";
  if (GetParam().afterContentOnDisk) {
    ASSERT_TRUE(testing::eventually([&] {
      std::error_code ignored;
      return std::filesystem::file_size(target, ignored) == sent;
    }));
  }
  auto start = Clock::now();
  client.reset();
  EXPECT_EQ(receiver.waitForSessions(1), std::vector<bool>{true});
  EXPECT_LT(Clock::now() - start, milliseconds(kShort.contentWaitMs)) << "ends at once";
  std::string partial = testing::readBytes(target);
  EXPECT_LE(partial.size(), sent);
  EXPECT_EQ(partial, content.substr(0, partial.size())) << "the file holds what came, in order";
  if (GetParam().afterContentOnDisk) {
    EXPECT_EQ(partial.size(), sent);
  }

  ASSERT_TRUE(receiver.send(exampleSession()));
  EXPECT_EQ(receiver.waitForSessions(2), (std::vector<bool>{true, true}));
  EXPECT_EQ(testing::readBytes(receiver.receiveFolder() + "/desk/a.txt"), "hello");
  EXPECT_EQ(receiver.mesg().takeAll().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, PeerResetTest,
                         ::testing::Values(ResetCase{"after_content_on_disk", true},
                                           ResetCase{"straight_after_sending", false}),
                         [](const auto& info) { return std::string(info.param.label); });

struct ReadOnlyCase {
  const char* label;
  const char* readOnly;  // below the receive folder: "" for the receive folder itself
  bool remountWritable;  // before the next session; else it comes from another sender
  const char* expected;
};
void PrintTo(const ReadOnlyCase& c, std::ostream* os) { *os << c.label; }

class ReadOnlyFolderTest : public ::testing::TestWithParam<ReadOnlyCase> {};

// The suite runs as root, for whom file modes do not stop a write: a read-only mount does.
TEST_P(ReadOnlyFolderTest, TheSessionEndsAndTheNextOneWorks) {
  if (geteuid() != 0) GTEST_SKIP() << "a private mount namespace needs root";
  const ReadOnlyCase& c = GetParam();
  auto result = testing::inPrivateMounts([&] {
    Receiver receiver;
    std::string receive = receiver.receiveFolder();
    std::string readOnly = receive + (*c.readOnly ? "/" : "") + c.readOnly;
    std::filesystem::create_directories(readOnly);
    if (::mount(readOnly.c_str(), readOnly.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, readOnly.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
            0) {
      return std::string("cannot mount read-only");
    }
    std::string out;
    if (!receiver.send(nameRecord("desk") + fileRecord("x.txt", "1") + msgRecord("lost"))) {
      return std::string("send failed");
    }
    out += describe(receiver.waitForSessions(1));
    out += " messages " + std::to_string(receiver.mesg().takeAll().size());
    out += std::filesystem::exists(receive + "/desk/x.txt") ? " written" : " nothing written";
    if (c.remountWritable) {
      ::mount(nullptr, readOnly.c_str(), nullptr, MS_REMOUNT | MS_BIND, nullptr);
      receiver.send(exampleSession());
      out += "; " + describe(receiver.waitForSessions(2));
      out += " " + testing::readBytes(receive + "/desk/a.txt");
    } else {
      receiver.send(nameRecord("other") + fileRecord("a.txt", "hello") + msgRecord("hi"));
      out += "; " + describe(receiver.waitForSessions(2));
      out += " " + testing::readBytes(receive + "/other/a.txt");
    }
    out += " messages " + std::to_string(receiver.mesg().takeAll().size());
    ::umount2(readOnly.c_str(), MNT_DETACH);
    return out;
  });
  ASSERT_TRUE(result) << "the private namespace could not be made";
  EXPECT_EQ(*result, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadOnlyFolderTest,
    ::testing::Values(ReadOnlyCase{"receive_folder_then_writable", "", true,
                                   "F messages 0 nothing written; FT hello messages 1"},
                      ReadOnlyCase{"sender_folder_then_another_sender", "desk", false,
                                   "F messages 0 nothing written; FT hello messages 1"}),
    [](const auto& info) { return std::string(info.param.label); });

// A small file system as the receive folder fills in the middle of a file. A failed write is
// ignored: the content is still read to its announced size, so the records after it stay in
// step, and the file ends where the disk did.
TEST(IncomingListenerTest, ADiskThatFillsMidFileShortensTheFileAndNothingElseBreaks) {
  if (geteuid() != 0) GTEST_SKIP() << "a private mount namespace needs root";
  auto result = testing::inPrivateMounts([] {
    Receiver receiver;
    std::string receive = receiver.receiveFolder();
    std::filesystem::create_directories(receive);
    if (::mount("tmpfs", receive.c_str(), "tmpfs", 0, "size=256k") != 0) {
      return std::string("cannot mount a tmpfs");
    }
    std::string content = patterned(1 << 20);
    std::string out;
    if (!receiver.send(nameRecord("desk") + fileRecord("big.bin", content) +
                       fileRecord("small.txt", "small") + msgRecord("after"))) {
      return std::string("send failed");
    }
    out += describe(receiver.waitForSessions(1));
    std::string big = testing::readBytes(receive + "/desk/big.bin");
    out += big.size() > 0 && big.size() <= (256u << 10) ? " big short"
                                                        : " big size " + std::to_string(big.size());
    out += big == content.substr(0, big.size()) ? " prefix" : " garbled";
    std::string small = testing::readBytes(receive + "/desk/small.txt");
    out += std::string("small").starts_with(small) ? " small ok" : " small garbled";
    std::vector<PendingMessage> queued = receiver.mesg().takeAll();
    out += " messages " + std::to_string(queued.size()) + (queued.empty() ? "" : queued[0].text);

    // Room again: the next session arrives whole.
    std::filesystem::remove(receive + "/desk/big.bin");
    receiver.send(exampleSession());
    out += "; " + describe(receiver.waitForSessions(2));
    out += " " + testing::readBytes(receive + "/desk/a.txt");
    ::umount2(receive.c_str(), MNT_DETACH);
    return out;
  });
  ASSERT_TRUE(result) << "the private namespace could not be made";
  EXPECT_EQ(*result, "T big short prefix small ok messages 1after; TT hello");
}

// 200 connections opened at once and held open without a byte: ten sessions run, the rest
// wait in the system's queues; once the clients let go, later sessions complete.
TEST(IncomingListenerTest, TwoHundredHeldConnectionsFillThePoolAndLaterSessionsComplete) {
  Receiver receiver(
      {.commandWaitMs = 4000, .frameWaitMs = 200, .sizeWaitMs = 400, .contentWaitMs = 400});
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 200; ++i) {
    held.push_back(std::make_unique<RawClient>(/*blocking=*/false));
    ASSERT_TRUE(held.back()->connectTo(receiver.port())) << i;
  }
  ASSERT_TRUE(testing::eventually([&] { return receiver.running() == 10; }, 3000));
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(receiver.running(), 10);
  EXPECT_EQ(receiver.peakSessions(), 10);
  EXPECT_TRUE(receiver.waitForSessions(1, 0).empty()) << "a held session ended early";

  held.clear();  // the clients let go: their sessions end at the end of the stream
  ASSERT_TRUE(testing::eventually([&] { return receiver.running() == 0; }, 3000));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(receiver.send(nameRecord("later" + std::to_string(i)) +
                              fileRecord("f.txt", "later " + std::to_string(i)) + msgRecord("m")));
  }
  EXPECT_TRUE(testing::eventually([&] {
    for (int i = 0; i < 3; ++i) {
      std::string file = receiver.receiveFolder() + "/later" + std::to_string(i) + "/f.txt";
      if (testing::readBytes(file) != "later " + std::to_string(i)) return false;
    }
    return true;
  }));
  size_t messages = 0;
  EXPECT_TRUE(testing::eventually([&] {
    messages += receiver.mesg().takeAll().size();
    return messages == 3;
  }));
  EXPECT_LE(receiver.peakSessions(), 10);
  EXPECT_LE(receiver.sessionThreads(), 10u);
  for (bool ok : receiver.waitForSessions(1000, 300)) EXPECT_TRUE(ok);
}

// The process runs out of descriptors while a session runs and another peer connects: the new
// connection cannot be accepted and waits, without the acceptor spinning; the running session
// goes on; once descriptors are free the waiting peer is accepted and its session arrives whole.
// No session ends while descriptors are out: its descriptor would come free for accept, and a
// pool thread that ends then makes the undefined-behaviour sanitizer, which needs a descriptor
// of its own for its check, report falsely.
TEST(IncomingListenerTest, OutOfDescriptorsTheAcceptWaitsWithoutSpinningAndRecovers) {
  Receiver receiver(
      {.commandWaitMs = 2000, .frameWaitMs = 200, .sizeWaitMs = 400, .contentWaitMs = 400});
  auto first = port::TcpStream::connect("127.0.0.1", receiver.port());
  ASSERT_TRUE(first);
  // A message first, so that the session's thread has opened its text converter.
  std::string start = nameRecord("desk") + msgRecord("before");
  ASSERT_TRUE(first->sendAll(start.data(), start.size()));
  ASSERT_TRUE(testing::eventually([&] { return receiver.mesg().takeAll().size() == 1; }));

  RawClient second;  // its socket made while descriptors are still free
  testing::DescriptorExhaustion exhaustion(second.fd());
  ASSERT_TRUE(exhaustion.full());
  // The system completes the connection; accept cannot take it.
  bool secondConnected = second.connectTo(receiver.port());
  bool sent = secondConnected && second.send(exampleSession()) && second.endSending();
  // The running session needs no descriptor for a message.
  std::string rest = msgRecord("during");
  bool restSent = first->sendAll(rest.data(), rest.size());
  size_t during = 0;
  bool messageWhileOut = testing::eventually([&] {
    during += receiver.mesg().takeAll().size();
    return during == 1;
  });

  double spent = testing::processCpuMsOver(milliseconds(300));
  int runningWhileOut = receiver.running();
  size_t endedWhileOut = receiver.waitForSessions(1, 0).size();
  exhaustion.release();

  ASSERT_TRUE(secondConnected && sent && restSent);
  EXPECT_TRUE(messageWhileOut) << "the running session goes on";
  EXPECT_LT(spent, 100.0) << "the acceptor spins";
  EXPECT_EQ(runningWhileOut, 1) << "nothing accepted while out of descriptors";
  EXPECT_EQ(endedWhileOut, 0u);
  // Descriptors free again: the waiting peer is taken and its session arrives whole.
  EXPECT_TRUE(testing::eventually(
      [&] { return testing::readBytes(receiver.receiveFolder() + "/desk/a.txt") == "hello"; }));
  first->shutdownAndClose();
  EXPECT_EQ(receiver.waitForSessions(2), (std::vector<bool>{true, true}));
  std::vector<PendingMessage> queued = receiver.mesg().takeAll();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].text, "hi");
}

}  // namespace
}  // namespace lumbra::transfer
