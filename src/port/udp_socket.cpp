/*
 * Wraps POSIX UDP sockets for presence datagrams. UdpBroadcaster sends from one broadcast-enabled
 * IPv4 socket. UdpListener binds one or two sockets on a port and runs one thread per socket, each
 * handing datagrams to the handler. The threads share an eventfd with stop(): once stop() writes
 * it, every poll returns, so the threads end and are joined before the sockets and the eventfd are
 * closed. Failures surface as SocketError or BindError, whose texts are built here from errno.
 */
#include "port/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lumbra::port {
namespace {

std::string socketErrorText(int errorNumber) {
  return "Socket Error # " + std::to_string(errorNumber) + "\n" + systemErrorText(errorNumber);
}

// "Address in use" is what kCouldNotBindText already says, so only other errors get the system's
// text on a second line.
std::string bindErrorText(int errorNumber) {
  std::string text = kCouldNotBindText;
  if (errorNumber != EADDRINUSE) text += "\n" + systemErrorText(errorNumber);
  return text;
}

int enableBroadcast(int fd) {
  int on = 1;
  return ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
}

// An empty string yields the IPv4 wildcard. Text that inet_pton rejects throws
// SocketError(EINVAL), so a bad listener address fails as SocketError, not BindError.
sockaddr_in ipv4Address(const std::string& dotted, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (dotted.empty()) {
    address.sin_addr.s_addr = htonl(INADDR_ANY);
  } else if (::inet_pton(AF_INET, dotted.c_str(), &address.sin_addr) != 1) {
    throw SocketError(EINVAL);
  }
  return address;
}

// Reads the port back after bind, which is how port 0 becomes the port the system chose; 0 when
// getsockname fails. Both families are handled, so the helper serves either socket.
uint16_t boundPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  }
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

}  // namespace

SocketError::SocketError(int errorNumber)
    : IoError(socketErrorText(errorNumber)), errorNumber_(errorNumber) {}

BindError::BindError(int errorNumber)
    : IoError(bindErrorText(errorNumber)), errorNumber_(errorNumber) {}

// ---- UdpBroadcaster ----

UdpBroadcaster::UdpBroadcaster() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
  if (fd_ < 0) throw SocketError(errno);
  sockaddr_in any = ipv4Address("", 0);
  if (enableBroadcast(fd_) != 0 ||
      ::bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    // The destructor does not run for a throwing constructor, so the descriptor is closed here;
    // errno is saved first because close may change it.
    int error = errno;
    ::close(fd_);
    throw SocketError(error);
  }
}

UdpBroadcaster::~UdpBroadcaster() { ::close(fd_); }

void UdpBroadcaster::send(std::string_view bytes, const std::string& address, uint16_t port) {
  if (address.empty()) throw SocketError(EINVAL);  // "" would mean INADDR_ANY
  sockaddr_in to = ipv4Address(address, port);
  // Retries only on EINTR; MSG_NOSIGNAL keeps the send from raising SIGPIPE.
  for (;;) {
    ssize_t sent = ::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL,
                            reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (sent >= 0) return;
    if (errno != EINTR) throw SocketError(errno);
  }
}

uint16_t UdpBroadcaster::localPort() const { return boundPort(fd_); }

// ---- UdpListener ----

UdpListener::UdpListener(Where where, DatagramHandler handler) : handler_(std::move(handler)) {
  // On any failure stop() undoes the partial work: it wakes and joins the threads already started
  // and closes the sockets and the eventfd, because the destructor will not run.
  try {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) throw SocketError(errno);
    bindAll(where);
    for (int fd : sockets_) threads_.emplace_back([this, fd] { receiveLoop(fd); });
  } catch (...) {
    stop();
    throw;
  }
}

UdpListener::~UdpListener() { stop(); }

void UdpListener::bindAll(const Where& where) {
  int v4 = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (v4 < 0) throw SocketError(errno);
  // Each socket enters sockets_ before any call that can throw, so stop() closes it on failure.
  sockets_.push_back(v4);
  sockaddr_in address = ipv4Address(where.ipv4Address, where.port);
  if (enableBroadcast(v4) != 0) throw SocketError(errno);
  if (::bind(v4, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw BindError(errno);
  }
  // With port 0 the IPv4 bind picks the number; the IPv6 socket below reuses port_, so both
  // sockets listen on the same port.
  port_ = boundPort(v4);
  if (!where.ipv4Address.empty()) return;

  int v6 = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (v6 < 0) {
    if (errno == EAFNOSUPPORT) return;  // no IPv6 on this system
    throw SocketError(errno);
  }
  sockets_.push_back(v6);
  int on = 1;
  // IPV6_V6ONLY keeps the IPv6 wildcard from also claiming IPv4 traffic, which the IPv4 socket
  // already holds on this port.
  if (::setsockopt(v6, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0 ||
      enableBroadcast(v6) != 0) {
    throw SocketError(errno);
  }
  sockaddr_in6 any6{};
  any6.sin6_family = AF_INET6;
  any6.sin6_addr = in6addr_any;
  any6.sin6_port = htons(port_);
  if (::bind(v6, reinterpret_cast<sockaddr*>(&any6), sizeof any6) != 0) {
    if (errno == EADDRNOTAVAIL) {  // IPv6 switched off: listen on IPv4 alone
      ::close(v6);
      sockets_.pop_back();
      return;
    }
    throw BindError(errno);
  }
}

void UdpListener::stop() {
  // wakeFd_ is -1 on a second call or when eventfd failed; then no thread was started, so there is
  // nothing to wake.
  if (wakeFd_ >= 0) {
    uint64_t one = 1;
    // Never read, so the eventfd stays readable and wakes every thread.
    if (::write(wakeFd_, &one, sizeof one) < 0) {
      // Only a full counter fails, and that is readable too.
    }
  }
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
  // Sockets are closed only after every thread has joined, so no thread polls a closed descriptor.
  for (int fd : sockets_) ::close(fd);
  sockets_.clear();
  if (wakeFd_ >= 0) ::close(wakeFd_);
  wakeFd_ = -1;
}

void UdpListener::receiveLoop(int fd) {
  char buffer[kMaxDatagram];
  for (;;) {
    pollfd entries[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake-up is checked before the data, so a pending datagram does not delay stopping.
    if (entries[1].revents != 0) return;
    if (entries[0].revents == 0) continue;
    // With MSG_TRUNC recv reports the datagram's full length, so a longer one is known and
    // dropped whole instead of being handed on cut short.
    ssize_t length = ::recv(fd, buffer, sizeof buffer, MSG_TRUNC | MSG_DONTWAIT);
    // A 9000-byte datagram returns 9000, more than 8192, and is skipped. MSG_DONTWAIT makes recv
    // fail instead of waiting if the datagram is already gone.
    if (length < 0 || static_cast<size_t>(length) > sizeof buffer) continue;
    try {
      // The view points into buffer, so it is valid only during this call; the next datagram
      // overwrites it.
      handler_(std::string_view(buffer, static_cast<size_t>(length)));
    } catch (...) {
      // A datagram that cannot be handled is lost; the next one still is.
    }
  }
}

}  // namespace lumbra::port
