#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lumbra::testing {

// A TCP listener on 127.0.0.1 and an ephemeral port that accepts every connection and records
// every byte it receives with the time it arrived, on its own thread. It never writes. For
// testing a sender against a real socket without the real receiving side.
//
// With resetAfterBytes set, a connection that has received at least that many bytes is reset
// (closed with RST), as a peer that breaks off mid-transfer.
class RecordingReceiver {
 public:
  using Clock = std::chrono::steady_clock;

  struct Arrival {
    Clock::time_point at;
    size_t end;  // offset just past the bytes that arrived then
  };
  struct Connection {
    std::string bytes;
    std::vector<Arrival> arrivals;
    bool ended = false;  // the peer closed it, or it was reset

    // When the byte at offset arrived.
    Clock::time_point arrivalOf(size_t offset) const {
      for (const Arrival& arrival : arrivals) {
        if (offset < arrival.end) return arrival.at;
      }
      throw std::out_of_range("no byte at offset " + std::to_string(offset));
    }
  };

  explicit RecordingReceiver(size_t resetAfterBytes = std::numeric_limits<size_t>::max())
      : resetAfter_(resetAfterBytes) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0) {
      throw std::runtime_error("recording receiver: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { loop(); });
  }

  ~RecordingReceiver() {
    char byte = 0;
    (void)!::write(wake_[1], &byte, 1);
    thread_.join();
    for (int fd : open_) {
      if (fd >= 0) ::close(fd);
    }
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  RecordingReceiver(const RecordingReceiver&) = delete;
  RecordingReceiver& operator=(const RecordingReceiver&) = delete;

  std::string portText() const { return std::to_string(port_); }

  // A copy of what has been recorded so far, one entry per accepted connection.
  std::vector<Connection> connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
  }

  // Waits until count connections have ended; false at the time-out.
  bool waitForEnded(size_t count, int timeoutMs) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      size_t ended = 0;
      for (const Connection& connection : connections_) ended += connection.ended ? 1 : 0;
      return ended >= count;
    });
  }

 private:
  void loop() {
    char buffer[64 * 1024];
    for (;;) {
      std::vector<pollfd> polled{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      for (int fd : open_) polled.push_back({fd, static_cast<short>(fd >= 0 ? POLLIN : 0), 0});
      if (::poll(polled.data(), polled.size(), -1) < 0) continue;
      if (polled[0].revents) return;
      if (polled[1].revents & POLLIN) accept();
      for (size_t i = 2; i < polled.size(); ++i) {
        if (polled[i].fd >= 0 && polled[i].revents) receive(i - 2, buffer, sizeof buffer);
      }
    }
  }

  void accept() {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::lock_guard lock(mutex_);
    open_.push_back(fd);
    connections_.emplace_back();
    changed_.notify_all();
  }

  void receive(size_t index, char* buffer, size_t size) {
    int& fd = open_[index];
    ssize_t n = ::recv(fd, buffer, size, 0);
    auto now = Clock::now();
    std::lock_guard lock(mutex_);
    Connection& connection = connections_[index];
    if (n > 0) {
      connection.bytes.append(buffer, static_cast<size_t>(n));
      connection.arrivals.push_back({now, connection.bytes.size()});
    }
    bool reset = connection.bytes.size() >= resetAfter_;
    if (n <= 0 || reset) {
      if (reset) {
        linger hard{1, 0};  // close with RST instead of FIN
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      }
      ::close(fd);
      fd = -1;
      connection.ended = true;
    }
    changed_.notify_all();
  }

  size_t resetAfter_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::vector<int> open_;  // descriptor per connection, -1 once ended; receiver thread only
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Connection> connections_;
  std::thread thread_;
};

}  // namespace lumbra::testing
