/*
 * Implements ByteStream over a connected TCP descriptor that the stream owns and closes. receive
 * uses MSG_DONTWAIT whatever the descriptor's mode, so it never blocks, and poll does the waiting.
 * When the descriptor is blocking, receiveWithin instead makes one blocking recv bounded by
 * SO_RCVTIMEO and caches the time-out it last set. System calls are restarted after EINTR. connect
 * resolves and connects an IPv4 endpoint and returns null on failure.
 */
#include "port/tcp_stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace lumbra::port {
namespace {

// poll() for input, restarted after signals with the time that is left.
bool pollReadable(int fd, int timeoutMs) {
  // The deadline lets a restart after a signal wait only for the time left: a 1000 ms wait
  // interrupted at 300 ms polls again for about 700 ms.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    int rc = ::poll(&entry, 1, timeoutMs);
    if (rc > 0) return true;
    // A time-out and a real error both give false.
    if (rc == 0 || errno != EINTR) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    timeoutMs = left.count() > 0 ? static_cast<int>(left.count()) : 0;
  }
}

long receiveNow(int fd, void* buffer, size_t size, int flags) {
  for (;;) {
    ssize_t n = ::recv(fd, buffer, size, flags);
    // Any error other than EINTR returns -1 with errno set, including EAGAIN when nothing is
    // waiting.
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

}  // namespace

TcpStream::TcpStream(int fd) : fd_(fd) {
  int flags = fd_ < 0 ? -1 : ::fcntl(fd_, F_GETFL);
  // An invalid descriptor or a failed fcntl counts as non-blocking, which keeps receiveWithin on
  // the poll path.
  blocking_ = flags >= 0 && (flags & O_NONBLOCK) == 0;
}

TcpStream::~TcpStream() {
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<TcpStream> TcpStream::connect(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) return nullptr;
  // Only the first resolved address is tried.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int rc = fd < 0 ? -1 : ::connect(fd, found->ai_addr, found->ai_addrlen);
  while (rc != 0 && errno == EINTR) {
    // An interrupted connect goes on in the background; wait for its outcome.
    pollfd entry{fd, POLLOUT, 0};
    if (::poll(&entry, 1, -1) < 0 && errno == EINTR) continue;
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    rc = error == 0 ? 0 : -1;
    // The socket's pending error becomes errno, so the failure path reports the connect's own
    // cause.
    errno = error;
    break;
  }
  ::freeaddrinfo(found);
  if (rc != 0) {
    // errno is saved across close so that the caller sees why the connect failed.
    int saved = errno;
    if (fd >= 0) ::close(fd);
    errno = saved;
    return nullptr;
  }
  return std::make_unique<TcpStream>(fd);
}

bool TcpStream::waitReadable(int timeoutMs) {
  if (fd_ < 0 || !pollReadable(fd_, timeoutMs)) return false;
  // Readable also means "closed" or "failed"; only a byte waiting counts.
  char byte;
  // The peek consumes nothing; it returns 0 on an orderly close and -1 on an error, and both give
  // false.
  return receiveNow(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
}

long TcpStream::receive(void* buffer, size_t size) {
  if (fd_ < 0) return -1;
  return receiveNow(fd_, buffer, size, MSG_DONTWAIT);
}

long TcpStream::receiveWithin(void* buffer, size_t size, int timeoutMs) {
  if (fd_ < 0) return -1;
  // A zero SO_RCVTIMEO would block forever, so a non-positive time-out, a non-blocking descriptor
  // or a failed setsockopt takes the poll path below.
  if (timeoutMs > 0 && blocking_ && setReceiveTimeout(timeoutMs)) {
    // One blocking receive, bounded by the socket's receive time-out: a single system call per
    // block whether data is waiting or still to come.
    ssize_t n = ::recv(fd_, buffer, size, 0);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;  // the time-out passed
    if (errno != EINTR) return -1;
    // A signal cut the wait short: the poll below waits again (rare enough not to count).
  }
  // Data already waiting is taken at once; 0 here means the peer closed.
  long n = receiveNow(fd_, buffer, size, MSG_DONTWAIT);
  if (n >= 0) return n;
  if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
  if (!pollReadable(fd_, timeoutMs)) return 0;
  n = receiveNow(fd_, buffer, size, MSG_DONTWAIT);
  // If poll reported readiness but the receive still finds nothing, this counts as a time-out, not
  // an error.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  return n;
}

bool TcpStream::setReceiveTimeout(int timeoutMs) {
  // An unchanged value skips the system call; 2500 ms becomes tv_sec 2 and tv_usec 500000.
  if (timeoutMs == receiveTimeoutMs_) return true;
  timeval time{};
  time.tv_sec = timeoutMs / 1000;
  time.tv_usec = (timeoutMs % 1000) * 1000;
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &time, sizeof time) != 0) return false;
  receiveTimeoutMs_ = timeoutMs;
  return true;
}

bool TcpStream::sendAll(const void* data, size_t size) {
  if (fd_ < 0) return false;
  auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL makes a closed peer give an error return instead of raising SIGPIPE.
    ssize_t n = ::send(fd_, bytes, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte send also counts as failure, so the loop cannot spin.
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string TcpStream::remoteAddress() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (fd_ < 0 || ::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "";
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    // An IPv4 peer on a dual-stack socket appears as a v4-mapped address; its last four bytes are
    // printed as plain IPv4.
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
      ::inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof text);
    } else {
      ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    }
  }
  // An unknown family or a failed getpeername leaves empty text.
  return text;
}

void TcpStream::shutdownAndClose() {
  if (fd_ < 0) return;
  ::shutdown(fd_, SHUT_RDWR);
  ::close(fd_);
  // Marking the descriptor closed keeps the destructor from closing it a second time.
  fd_ = -1;
}

}  // namespace lumbra::port
