// raw_copy: the plainest fast copy file -> TCP -> file, the yardstick for lumbra's throughput.
// Both ends move 256 KiB per system call, and nothing else happens in the loop.
//
//   raw_copy receive PORT OUTPUT   listens on PORT (all addresses), takes one connection and
//                                  writes everything it carries to OUTPUT; then prints
//                                  "content BYTES bytes SECONDS s" (first to last byte) on stdout.
//   raw_copy send HOST PORT INPUT  connects to HOST:PORT (dotted IPv4) and sends INPUT.
//
// Errors end the program with a message on stderr and status 1.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr size_t kBlockSize = size_t{256} * 1024;

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "raw_copy: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

void writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) die("write");
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void sendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) die("send");
    data += n;
    size -= static_cast<size_t>(n);
  }
}

uint16_t portOf(const char* text) {
  char* end = nullptr;
  long port = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || port < 1 || port > 65535) {
    std::fprintf(stderr, "raw_copy: not a port number: %s\n", text);
    std::exit(2);
  }
  return static_cast<uint16_t>(port);
}

int receive(uint16_t port, const char* output) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) die("socket");
  int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) die("bind");
  if (::listen(listener, 1) != 0) die("listen");
  // The caller waits for this line before starting the sender.
  std::fprintf(stderr, "raw_copy: listening on port %u\n", static_cast<unsigned>(port));
  int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (connection < 0) die("accept");
  ::close(listener);
  int file = ::open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (file < 0) die(output);

  auto buffer = std::make_unique_for_overwrite<char[]>(kBlockSize);
  using Clock = std::chrono::steady_clock;
  Clock::time_point first, last;
  long long total = 0;
  for (;;) {
    ssize_t n = ::recv(connection, buffer.get(), kBlockSize, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) die("recv");
    if (n == 0) break;
    last = Clock::now();
    if (total == 0) first = last;
    writeAll(file, buffer.get(), static_cast<size_t>(n));
    total += n;
  }
  ::close(file);
  ::close(connection);
  double seconds = std::chrono::duration<double>(last - first).count();
  std::printf("content %lld bytes %.6f s\n", total, seconds);
  return 0;
}

int send(const char* host, uint16_t port, const char* input) {
  int file = ::open(input, O_RDONLY | O_CLOEXEC);
  if (file < 0) die(input);
  int connection = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connection < 0) die("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, host, &address.sin_addr) != 1) {
    std::fprintf(stderr, "raw_copy: not a dotted IPv4 address: %s\n", host);
    return 2;
  }
  if (::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    die("connect");
  }
  auto buffer = std::make_unique_for_overwrite<char[]>(kBlockSize);
  for (;;) {
    ssize_t n = ::read(file, buffer.get(), kBlockSize);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) die("read");
    if (n == 0) break;
    sendAll(connection, buffer.get(), static_cast<size_t>(n));
  }
  ::close(file);
  ::close(connection);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "receive" && argc == 4) return receive(portOf(argv[2]), argv[3]);
  if (mode == "send" && argc == 5) return send(argv[2], portOf(argv[3]), argv[4]);
  std::fprintf(stderr,
               "usage: raw_copy receive PORT OUTPUT\n"
               "       raw_copy send HOST PORT INPUT\n");
  return 2;
}
