/*
 * Checks UdpListener and UdpBroadcaster on loopback and, when run as root, inside a private
 * network namespace. An Inbox gathers the datagrams that the listener's receiving threads hand to
 * its handler, and tests wait on it with a time-out instead of sleeping. The cases cover whole
 * delivery with embedded NULs, the size limit, a throwing handler, bind and send errors with their
 * exact texts, and how stop behaves with a running or an idle handler.
 */
#include "port/udp_socket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/private_namespace.h"

namespace lumbra::port {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Upper bound for waits that should succeed; a passing test returns as soon as the data arrives.
constexpr int kWaitMs = 5000;

// Collects what a listener hands over, from its receiving threads.
class Inbox {
 public:
  // The returned handler captures this, so the Inbox must outlive any listener using it. Each test
  // declares the Inbox before the listener so that the Inbox is destroyed last.
  UdpListener::DatagramHandler handler() {
    return [this](std::string_view bytes) {
      {
        std::lock_guard lock(mutex_);
        datagrams_.emplace_back(bytes);
      }
      // Notified after the lock is released, so a woken waiter can take the mutex at once.
      changed_.notify_all();
    };
  }

  // Waits until count datagrams have arrived; false after timeoutMs.
  bool waitFor(size_t count, int timeoutMs = kWaitMs) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return datagrams_.size() >= count; });
  }

  // Returns a copy taken under the lock, so callers compare a snapshot while receiving threads may
  // still append.
  std::vector<std::string> datagrams() {
    std::lock_guard lock(mutex_);
    return datagrams_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> datagrams_;
};

// Port 0 lets the system pick a free port for each listener, which port() then reports.
UdpListener::Where loopback() { return {"127.0.0.1", 0}; }

TEST(UdpSocketTest, DatagramArrivesWholeOnLoopback) {
  Inbox inbox;
  UdpListener listener(loopback(), inbox.handler());
  ASSERT_NE(listener.port(), 0);
  EXPECT_EQ(listener.socketCount(), 1u);
  UdpBroadcaster sender;
  EXPECT_NE(sender.localPort(), 0);
  std::string bytes("#live@#a\0b@", 11);  // a NUL inside must not cut it
  sender.send(bytes, "127.0.0.1", listener.port());
  ASSERT_TRUE(inbox.waitFor(1));
  EXPECT_EQ(inbox.datagrams(), std::vector<std::string>{bytes});
}

struct SizeCase {
  size_t size;
  bool arrives;
};

class UdpSizeTest : public ::testing::TestWithParam<SizeCase> {};

// A datagram longer than the listener reads is lost whole, never handed on cut short, and the
// one after it still arrives.
TEST_P(UdpSizeTest, LongerThanTheLimitIsDroppedWhole) {
  Inbox inbox;
  UdpListener listener(loopback(), inbox.handler());
  UdpBroadcaster sender;
  std::string big(GetParam().size, 'x');
  // Marks the end with a distinct byte so that a datagram cut short could not pass for the
  // original.
  if (!big.empty()) big.back() = 'y';
  sender.send(big, "127.0.0.1", listener.port());
  // "next" is sent right after to show that the listener keeps receiving after it drops an
  // oversized datagram; in that case "next" is the only expected entry.
  sender.send("next", "127.0.0.1", listener.port());
  std::vector<std::string> expected;
  if (GetParam().arrives) expected.push_back(big);
  expected.push_back("next");
  ASSERT_TRUE(inbox.waitFor(expected.size()));
  EXPECT_EQ(inbox.datagrams(), expected);
}

// Sizes 0, 1 and exactly kMaxDatagram arrive. One byte more, and 65507 (the largest payload IPv4
// allows), are dropped whole.
INSTANTIATE_TEST_SUITE_P(Sizes, UdpSizeTest,
                         ::testing::Values(SizeCase{0, true}, SizeCase{1, true},
                                           SizeCase{UdpListener::kMaxDatagram, true},
                                           SizeCase{UdpListener::kMaxDatagram + 1, false},
                                           SizeCase{65507, false}));

TEST(UdpSocketTest, HandlerFailureLosesOnlyThatDatagram) {
  Inbox inbox;
  auto collect = inbox.handler();
  UdpListener listener(loopback(), [&](std::string_view bytes) {
    // The throw happens on the listener's receiving thread. The following "good" must still
    // arrive, and be the only datagram collected.
    if (bytes == "bad") throw std::runtime_error("cannot handle");
    collect(bytes);
  });
  UdpBroadcaster sender;
  sender.send("bad", "127.0.0.1", listener.port());
  sender.send("good", "127.0.0.1", listener.port());
  ASSERT_TRUE(inbox.waitFor(1));
  EXPECT_EQ(inbox.datagrams(), std::vector<std::string>{"good"});
}

TEST(UdpSocketTest, BindingAPortInUseFailsWithTheText) {
  Inbox inbox;
  UdpListener first(loopback(), inbox.handler());
  try {
    UdpListener second({"127.0.0.1", first.port()}, inbox.handler());
    FAIL() << "a second listener bound the same port";
  } catch (const BindError& error) {
    EXPECT_EQ(error.errorNumber(), EADDRINUSE);
    EXPECT_STREQ(error.what(), "Could not bind socket. Address and port are already in use.");
  }
  // The first one still listens.
  UdpBroadcaster().send("still here", "127.0.0.1", first.port());
  EXPECT_TRUE(inbox.waitFor(1));
}

TEST(UdpSocketTest, FailedSendRaisesTheSocketErrorText) {
  UdpBroadcaster sender;
  try {
    // 70000 bytes exceed the largest datagram UDP can carry, so the send fails locally with
    // EMSGSIZE before anything reaches port 9.
    sender.send(std::string(70000, 'x'), "127.0.0.1", 9);
    FAIL() << "a datagram longer than UDP allows was sent";
  } catch (const SocketError& error) {
    EXPECT_EQ(error.errorNumber(), EMSGSIZE);
    EXPECT_EQ(std::string(error.what()),
              "Socket Error # " + std::to_string(EMSGSIZE) + "\n" + systemErrorText(EMSGSIZE));
  }
  EXPECT_THROW(sender.send("x", "not-an-address", 9), SocketError);
  EXPECT_THROW(sender.send("x", "", 9), SocketError);
}

TEST(UdpSocketTest, StopReturnsPromptlyAndWaitsForARunningHandler) {
  std::atomic<bool> handlerStarted = false;
  std::atomic<bool> handlerFinished = false;
  UdpListener listener(loopback(), [&](std::string_view) {
    handlerStarted = true;
    std::this_thread::sleep_for(200ms);
    handlerFinished = true;
  });
  UdpBroadcaster().send("slow", "127.0.0.1", listener.port());
  auto deadline = Clock::now() + 5s;
  while (!handlerStarted && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(handlerStarted);
  auto start = Clock::now();
  listener.stop();
  // stop must wait out the 200 ms handler but add little to it; the 2 s bound leaves slack.
  EXPECT_TRUE(handlerFinished);
  EXPECT_LT(Clock::now() - start, 2s);
  listener.stop();  // twice is harmless
}

TEST(UdpSocketTest, IdleListenerStopsAtOnce) {
  auto start = Clock::now();
  // Twenty construct-and-destroy rounds within 2 s: destroying a listener with no traffic must not
  // stay stuck in a blocking receive.
  for (int i = 0; i < 20; ++i) {
    Inbox inbox;
    UdpListener listener(loopback(), inbox.handler());
  }
  EXPECT_LT(Clock::now() - start, 2s);
}

// The real addresses: the wildcard listener on the presence port and a send to the limited
// broadcast address, in a network of the test's own.
TEST(UdpSocketTest, BroadcastReachesTheWildcardListenerOnBothFamilies) {
  if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  auto result = testing::inPrivateNetwork([] {
    Inbox inbox;
    // An empty Where gives the wildcard listener on the presence port. The expected text shows
    // port 30000 and two sockets, one for each address family.
    UdpListener listener({}, inbox.handler());
    std::string out =
        std::to_string(listener.port()) + " " + std::to_string(listener.socketCount());
    UdpBroadcaster().send("to all");
    // The port and socket count are still returned with "nothing", so a failure shows what was
    // bound.
    if (!inbox.waitFor(1)) return out + " nothing";
    // The IPv6 socket hears IPv6 senders.
    int v6 = ::socket(AF_INET6, SOCK_DGRAM, 0);
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_addr = in6addr_loopback;
    to.sin6_port = htons(kPresenceUdpPort);
    ::sendto(v6, "six", 3, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(v6);
    // This wait's result is not checked; the final string comparison shows whether "six" arrived.
    inbox.waitFor(2);
    for (const std::string& datagram : inbox.datagrams()) out += " " + datagram;
    return out;
  });
  ASSERT_TRUE(result);
  // The order is fixed: "to all" was waited for before "six" was sent.
  EXPECT_EQ(*result, "30000 2 to all six");
}

TEST(UdpSocketTest, SecondWildcardListenerCannotBind) {
  if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  auto result = testing::inPrivateNetwork([] {
    Inbox inbox;
    UdpListener first({}, inbox.handler());
    try {
      UdpListener second({}, inbox.handler());
    } catch (const BindError& error) {
      return std::string(error.what());
    }
    return std::string("bound twice");
  });
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, kCouldNotBindText);
}

// A computer with no network: no route carries the broadcast.
TEST(UdpSocketTest, BroadcastWithoutANetworkFails) {
  if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  // The empty second argument is the only difference from the other namespace calls, and with it
  // the broadcast is expected to fail with the ENETUNREACH text.
  auto result = testing::inPrivateNetwork(
      [] {
        try {
          UdpBroadcaster().send("to all");
        } catch (const SocketError& error) {
          return std::string(error.what());
        }
        return std::string("sent");
      },
      "");
  ASSERT_TRUE(result);
  EXPECT_EQ(*result,
            "Socket Error # " + std::to_string(ENETUNREACH) + "\n" + systemErrorText(ENETUNREACH));
}

}  // namespace
}  // namespace lumbra::port
