#include "port/tcp_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/descriptors.h"

namespace lumbra::port {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TcpListener::Options loopback(int maxThreads = 10) {
  TcpListener::Options options;
  options.address = "127.0.0.1";
  options.port = 0;
  options.maxThreads = maxThreads;
  return options;
}

std::unique_ptr<TcpStream> connectTo(const TcpListener& listener) {
  return TcpStream::connect("127.0.0.1", std::to_string(listener.port()));
}

// True when the listener closed the connection: the client reads the end of the stream.
bool closedByListener(TcpStream& client, int timeoutMs = 5000) {
  char byte;
  return client.receiveWithin(&byte, 1, timeoutMs) == 0 && !client.waitReadable(0);
}

// Sessions that run until the test opens the gate, counted as they start and end.
class Gate {
 public:
  void arrive() {
    std::lock_guard lock(mutex_);
    ++running_;
    ++started_;
    peak_ = std::max(peak_, running_);
    changed_.notify_all();
  }
  bool hold(TcpStream&) {
    arrive();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return open_; });
    --running_;
    ++finished_;
    changed_.notify_all();
    return true;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits until pred (called under the lock) holds; false after timeoutMs.
  template <typename Pred>
  bool waitUntil(Pred pred, int timeoutMs = 5000) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, milliseconds(timeoutMs), [&] { return pred(*this); });
  }
  int running_ = 0, started_ = 0, finished_ = 0, peak_ = 0;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

TEST(TcpListenerTest, RunsTheHandlerOnAClientsConnectionThenClosesIt) {
  std::mutex mutex;
  std::string received, peer;
  bool closeOnExec = false;
  std::thread::id handlerThread;
  TcpListener listener(loopback(), [&](TcpStream& stream) {
    char buffer[16];
    long n = stream.receiveWithin(buffer, sizeof buffer, 5000);
    std::lock_guard lock(mutex);
    received.assign(buffer, n > 0 ? n : 0);
    peer = stream.remoteAddress();
    closeOnExec = (::fcntl(stream.fd(), F_GETFD) & FD_CLOEXEC) != 0;
    handlerThread = std::this_thread::get_id();
    return true;
  });
  ASSERT_TRUE(listener.start()) << listener.lastError();
  EXPECT_NE(listener.port(), 0);
  auto client = connectTo(listener);
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->sendAll("hello", 5));
  EXPECT_TRUE(closedByListener(*client));
  std::lock_guard lock(mutex);
  EXPECT_EQ(received, "hello");
  EXPECT_EQ(peer, "127.0.0.1");
  EXPECT_TRUE(closeOnExec);
  EXPECT_NE(handlerThread, std::this_thread::get_id());
}

TEST(TcpListenerTest, StartFailsQuietlyWhenThePortIsTakenOrTheAddressIsBad) {
  TcpListener first(loopback(), [](TcpStream&) { return true; });
  ASSERT_TRUE(first.start());
  TcpListener::Options same = loopback();
  same.port = first.port();
  TcpListener second(same, [](TcpStream&) { return true; });
  EXPECT_FALSE(second.start());
  EXPECT_NE(second.lastError().find("Cannot bind"), std::string::npos) << second.lastError();
  EXPECT_EQ(second.port(), 0);

  TcpListener::Options bad = loopback();
  bad.address = "not an address";
  TcpListener third(bad, [](TcpStream&) { return true; });
  EXPECT_FALSE(third.start());
  EXPECT_FALSE(third.lastError().empty());

  // The first goes on serving.
  auto client = connectTo(first);
  ASSERT_TRUE(client);
  EXPECT_TRUE(closedByListener(*client));
}

TEST(TcpListenerTest, DefaultsAreThoseOfTheProtocol) {
  TcpListener::Options defaults;
  EXPECT_EQ(defaults.address, "");
  EXPECT_EQ(defaults.port, 4000);
  EXPECT_EQ(defaults.backlog, 5);
  EXPECT_EQ(defaults.maxThreads, 10);
}

TEST(TcpListenerTest, AtMostTenSessionsRunAndTheRestWaitUntilAThreadIsFree) {
  Gate gate;
  TcpListener listener(loopback(10), [&](TcpStream& stream) { return gate.hold(stream); });
  ASSERT_TRUE(listener.start());
  std::vector<std::unique_ptr<TcpStream>> clients;
  for (int i = 0; i < 12; ++i) {
    clients.push_back(connectTo(listener));
    ASSERT_TRUE(clients.back()) << i;  // the system completes the connection: it waits
    // Connections made faster than the acceptor takes them overflow the backlog of 5, and the
    // system makes the client retry a second later; keep the test quick.
    if (i < 10) {
      ASSERT_TRUE(gate.waitUntil([&](Gate& g) { return g.started_ == i + 1; }));
    }
  }
  // The other two stay in the backlog: no eleventh session starts.
  EXPECT_FALSE(gate.waitUntil([](Gate& g) { return g.started_ > 10; }, 300));
  EXPECT_EQ(listener.threadCount(), 10);
  gate.open();
  EXPECT_TRUE(gate.waitUntil([](Gate& g) { return g.finished_ == 12; }));
  EXPECT_EQ(gate.peak_, 10);
  EXPECT_EQ(listener.threadCount(), 10);
  for (auto& client : clients) EXPECT_TRUE(closedByListener(*client));
}

TEST(TcpListenerTest, AThreadIsReusedAfterASessionButNotAfterAFailure) {
  // Which sessions ran on a thread that had run one before.
  thread_local int sessionsOnThisThread = 0;
  enum class Outcome { kSuccess, kFailure, kThrow };
  std::mutex mutex;
  std::vector<Outcome> outcomes = {Outcome::kSuccess, Outcome::kSuccess, Outcome::kFailure,
                                   Outcome::kSuccess, Outcome::kThrow,   Outcome::kSuccess};
  std::vector<int> earlierOnThread;
  TcpListener listener(loopback(1), [&](TcpStream&) -> bool {
    std::lock_guard lock(mutex);
    Outcome outcome = outcomes[earlierOnThread.size()];
    earlierOnThread.push_back(sessionsOnThisThread++);
    if (outcome == Outcome::kThrow) throw std::runtime_error("handler failed");
    return outcome == Outcome::kSuccess;
  });
  ASSERT_TRUE(listener.start());
  for (size_t i = 0; i < outcomes.size(); ++i) {
    auto client = connectTo(listener);
    ASSERT_TRUE(client);
    ASSERT_TRUE(closedByListener(*client)) << i;
  }
  // A fresh thread for the first session and after each failure; the same one otherwise.
  std::lock_guard lock(mutex);
  EXPECT_EQ(earlierOnThread, (std::vector<int>{0, 1, 2, 0, 1, 0}));
}

TEST(TcpListenerTest, StopCutsOffRunningSessionsWithoutWaitingForThem) {
  Gate started;
  std::atomic<int> ended{0};
  TcpListener listener(loopback(), [&](TcpStream& stream) {
    started.arrive();
    stream.waitReadable(60 * 1000);  // a peer that sends nothing
    ++ended;
    return true;
  });
  ASSERT_TRUE(listener.start());
  auto first = connectTo(listener);
  auto second = connectTo(listener);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(started.waitUntil([](Gate& g) { return g.started_ == 2; }));
  auto start = Clock::now();
  listener.stop();
  EXPECT_LT(Clock::now() - start, milliseconds(1000));
  EXPECT_EQ(ended, 2);
  EXPECT_TRUE(closedByListener(*first));
  // No longer listening: a new connection is refused.
  EXPECT_FALSE(TcpStream::connect("127.0.0.1", std::to_string(listener.port())));
}

TEST(TcpListenerTest, DestroyingAnIdleListenerReturnsAtOnce) {
  auto start = Clock::now();
  {
    TcpListener listener(loopback(), [](TcpStream&) { return true; });
    ASSERT_TRUE(listener.start());
    auto client = connectTo(listener);
    ASSERT_TRUE(client && closedByListener(*client));  // one idle pool thread now
  }
  EXPECT_LT(Clock::now() - start, milliseconds(1000));
}

// The process runs out of descriptors: accept fails for as long as that lasts. The acceptor
// must neither spin on the pending connection nor give up; it accepts once descriptors are free.
TEST(TcpListenerTest, OutOfDescriptorsTheAcceptorWaitsAndAcceptsLater) {
  std::atomic<int> sessions{0};
  TcpListener::Options options = loopback();
  options.acceptRetryMs = 20;
  TcpListener listener(options, [&](TcpStream&) {
    ++sessions;
    return true;
  });
  ASSERT_TRUE(listener.start());

  int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  testing::DescriptorExhaustion exhaustion(client);
  ASSERT_TRUE(exhaustion.full());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(listener.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  EXPECT_LT(testing::processCpuMsOver(milliseconds(300)), 100.0) << "the acceptor spins";
  EXPECT_EQ(sessions, 0);

  exhaustion.release();
  TcpStream stream(client);
  EXPECT_TRUE(closedByListener(stream));
  EXPECT_EQ(sessions, 1);
}

}  // namespace
}  // namespace lumbra::port
