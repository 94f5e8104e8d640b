#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "port/error.h"

namespace lumbra::port {

// The IPv4 limited broadcast address: every host on the local link.
inline constexpr const char* kLimitedBroadcast = "255.255.255.255";
// The UDP port presence datagrams are sent to and heard on.
inline constexpr uint16_t kPresenceUdpPort = 30000;

// Text of every failure to bind a listening UDP socket.
inline constexpr const char* kCouldNotBindText =
    "Could not bind socket. Address and port are already in use.";

// A socket call failed. what() is "Socket Error # " + errno + "\n" + the system's text for it.
class SocketError : public IoError {
 public:
  explicit SocketError(int errorNumber);
  int errorNumber() const { return errorNumber_; }

 private:
  int errorNumber_;
};

// A listening socket could not be bound. what() starts with kCouldNotBindText; for a reason
// other than "address in use" the system's text follows on a second line.
class BindError : public IoError {
 public:
  explicit BindError(int errorNumber);
  int errorNumber() const { return errorNumber_; }

 private:
  int errorNumber_;
};

// Sends datagrams from one IPv4 socket bound to any local address and a port the system
// chooses. Broadcasting is switched on when the socket is opened and stays on.
// Not thread-safe: one owner thread sends.
class UdpBroadcaster {
 public:
  // Throws SocketError when the socket cannot be opened.
  UdpBroadcaster();
  ~UdpBroadcaster();
  UdpBroadcaster(const UdpBroadcaster&) = delete;
  UdpBroadcaster& operator=(const UdpBroadcaster&) = delete;

  // Sends bytes as one datagram. REQUIRES: address is dotted IPv4 text (no name is looked up;
  // other text fails with EINVAL). Throws SocketError when the system refuses the datagram
  // (no route to the network, datagram too long, ...).
  void send(std::string_view bytes, const std::string& address = kLimitedBroadcast,
            uint16_t port = kPresenceUdpPort);

  uint16_t localPort() const;

 private:
  int fd_;
};

// Receives datagrams on a UDP port, each socket on its own thread, from construction until
// stop() or destruction. Binds without any address-reuse option, so a second listener on the
// same port fails to bind.
//
// Each datagram of at most kMaxDatagram bytes is handed whole to the handler, on the receiving
// thread; a longer datagram is dropped whole. Receive errors and exceptions thrown by the
// handler are swallowed: that datagram is lost and the thread goes on with the next one.
// With two sockets the handler may run on both threads at once.
class UdpListener {
 public:
  static constexpr size_t kMaxDatagram = 8192;

  using DatagramHandler = std::function<void(std::string_view bytes)>;

  // Where to listen. An empty ipv4Address means every local address: the IPv4 wildcard and,
  // where the system has IPv6, the IPv6 wildcard (IPv6 only, so the two do not collide).
  // Otherwise only that dotted IPv4 address (tests use 127.0.0.1). Port 0 lets the system
  // choose; port() tells which.
  struct Where {
    std::string ipv4Address;
    uint16_t port = kPresenceUdpPort;
  };

  // Binds and starts receiving. Throws BindError when a socket cannot be bound, SocketError
  // when one cannot be opened or its thread's wake-up cannot be made.
  UdpListener(Where where, DatagramHandler handler);
  ~UdpListener();  // stop()
  UdpListener(const UdpListener&) = delete;
  UdpListener& operator=(const UdpListener&) = delete;

  // Wakes the receiving threads, waits for each to finish (a handler running finishes first),
  // then closes the sockets. Safe to call twice. REQUIRES: not called from the handler.
  void stop();

  uint16_t port() const { return port_; }
  // How many sockets listen: 1, or 2 with the IPv6 wildcard.
  size_t socketCount() const { return sockets_.size(); }

 private:
  void bindAll(const Where& where);
  void receiveLoop(int fd);

  DatagramHandler handler_;
  std::vector<int> sockets_;
  std::vector<std::thread> threads_;
  int wakeFd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace lumbra::port
