/*
 * Exercises TcpStream against a raw loopback listening socket: connecting by address or host name,
 * carrying bytes both ways, naming the peer, waiting with time-outs, and behaving after the peer
 * closes. Each test builds its own LoopbackListener and connects a client with TcpStream::connect.
 * The accepted descriptor is wrapped in a TcpStream as the server side. Timing checks allow a
 * small margin below each time-out and a wide one above it.
 */
#include "port/tcp_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace lumbra::port {
namespace {

// A listening socket on 127.0.0.1 and an ephemeral port.
class LoopbackListener {
 public:
  // Binds with port zero so the system picks a free port, then reads the chosen port back with
  // getsockname and keeps it as text for TcpStream::connect.
  LoopbackListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 5);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = std::to_string(ntohs(address.sin_port));
  }
  ~LoopbackListener() { ::close(fd_); }
  const std::string& port() const { return port_; }
  int fd() const { return fd_; }
  std::unique_ptr<TcpStream> accept() {
    // Blocks until a client has connected, so tests call it only after connect.
    return std::make_unique<TcpStream>(::accept(fd_, nullptr, nullptr));
  }

 private:
  int fd_;
  std::string port_;
};

using Clock = std::chrono::steady_clock;

TEST(TcpStreamTest, CarriesBytesBothWaysAndNamesThePeer) {
  LoopbackListener listener;
  auto client = TcpStream::connect("127.0.0.1", listener.port());
  ASSERT_TRUE(client);
  auto server = listener.accept();
  ASSERT_TRUE(client->sendAll("hello", 5));
  ASSERT_TRUE(server->waitReadable(1000));
  char buffer[16];
  EXPECT_EQ(server->receive(buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_EQ(server->remoteAddress(), "127.0.0.1");
  EXPECT_EQ(client->remoteAddress(), "127.0.0.1");
}

TEST(TcpStreamTest, ResolvesHostNames) {
  LoopbackListener listener;
  EXPECT_TRUE(TcpStream::connect("localhost", listener.port()));
}

TEST(TcpStreamTest, ConnectFailsWithoutAListener) {
  std::string port;
  {
    // Closing the listener at the end of this scope frees the port, so a later connect to it is
    // refused rather than queued.
    LoopbackListener closed;
    port = closed.port();
  }
  EXPECT_FALSE(TcpStream::connect("127.0.0.1", port));
}

TEST(TcpStreamTest, WaitTimesOutWithoutData) {
  LoopbackListener listener;
  auto client = TcpStream::connect("127.0.0.1", listener.port());
  auto server = listener.accept();
  auto start = Clock::now();
  // With 200 ms and no data, the wait must last about that long (190 ms allows for clock
  // granularity) and end well before 2 s.
  EXPECT_FALSE(server->waitReadable(200));
  auto waited = Clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(190));
  EXPECT_LT(waited, std::chrono::milliseconds(2000));
  char buffer[4];
  start = Clock::now();
  EXPECT_EQ(server->receiveWithin(buffer, sizeof buffer, 200), 0);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(190));
}

TEST(TcpStreamTest, ClosedPeerIsNotReadableAndWritesFailWithoutASignal) {
  LoopbackListener listener;
  auto client = TcpStream::connect("127.0.0.1", listener.port());
  auto server = listener.accept();
  server->shutdownAndClose();
  auto start = Clock::now();
  EXPECT_FALSE(client->waitReadable(5000));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000)) << "a close is no time-out";
  char buffer[4];
  // After the close, receiveWithin reports 0 bytes, the same value a time-out gives.
  EXPECT_EQ(client->receiveWithin(buffer, sizeof buffer, 5000), 0);
  std::string block(64 * 1024, 'x');
  bool failed = false;
  // The first sends can still land in the local buffer. Up to 100 blocks of 64 KiB give the peer's
  // reset time to make a send fail, and the test process survives only if that failure comes back
  // as false rather than as SIGPIPE.
  for (int i = 0; i < 100 && !failed; ++i) failed = !client->sendAll(block.data(), block.size());
  EXPECT_TRUE(failed);
}

TEST(TcpStreamTest, ReceiveWithinTakesWhatIsWaiting) {
  LoopbackListener listener;
  auto client = TcpStream::connect("127.0.0.1", listener.port());
  auto server = listener.accept();
  client->sendAll("abcdef", 6);
  char buffer[4];
  // Six bytes are waiting. A 4-byte buffer takes 4 now and the remaining 2 on the next call,
  // without waiting for more.
  EXPECT_EQ(server->receiveWithin(buffer, 4, 1000), 4);
  EXPECT_EQ(server->receiveWithin(buffer, 4, 1000), 2);
  EXPECT_EQ(std::string(buffer, 2), "ef");
}

// A receive with a time-out, on a blocking socket (one recv bounded by the socket's receive
// time-out) and on a non-blocking one (poll, then recv): data that comes within the time is
// taken at once, a silence ends after the time given to that very call, even when the calls
// before it used other time-outs.
TEST(TcpStreamTest, ReceiveWithinWaitsForLateDataAndTimesOutPerCall) {
  for (bool nonBlocking : {false, true}) {
    LoopbackListener listener;
    auto client = TcpStream::connect("127.0.0.1", listener.port());
    int fd = ::accept(listener.fd(), nullptr, nullptr);
    if (nonBlocking) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    TcpStream server(fd);
    char buffer[8];
    // 300, then 150, then 300 again. If the 150 ms from the second call carried over, the third
    // call would return after about 150 ms and fail its 290 ms lower bound.
    for (int timeoutMs : {300, 150, 300}) {
      auto start = Clock::now();
      EXPECT_EQ(server.receiveWithin(buffer, sizeof buffer, timeoutMs), 0);
      auto waited = Clock::now() - start;
      EXPECT_GE(waited, std::chrono::milliseconds(timeoutMs - 10)) << nonBlocking;
      EXPECT_LT(waited, std::chrono::milliseconds(timeoutMs + 1000)) << nonBlocking;
    }
    // Sends after 100 ms, so the 5000 ms receive must return the 4 bytes well within its limit;
    // 2500 ms is the bound checked.
    std::thread late([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      client->sendAll("late", 4);
    });
    auto start = Clock::now();
    EXPECT_EQ(server.receiveWithin(buffer, sizeof buffer, 5000), 4) << nonBlocking;
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500)) << nonBlocking;
    EXPECT_EQ(std::string(buffer, 4), "late");
    late.join();
    client->shutdownAndClose();
    // Once the client has shut down, the next receive returns 0 for the end of the stream.
    EXPECT_EQ(server.receiveWithin(buffer, sizeof buffer, 5000), 0) << "closed: " << nonBlocking;
  }
}

}  // namespace
}  // namespace lumbra::port
