#include "port/tcp_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "port/error.h"

namespace lumbra::port {
namespace {

void closeIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Errors that say only "this one connection went away" or "nothing there after all": the next
// accept may succeed at once.
bool isTransientAcceptError(int errnum) {
  return errnum == EAGAIN || errnum == EWOULDBLOCK || errnum == EINTR || errnum == ECONNABORTED ||
         errnum == EPROTO;
}

}  // namespace

TcpListener::TcpListener(Options options, Handler handler)
    : options_(std::move(options)), handler_(std::move(handler)) {}

TcpListener::~TcpListener() {
  stop();
  closeIfOpen(listenFd_);
  closeIfOpen(wakeFd_);
}

bool TcpListener::start() {
  std::lock_guard lock(mutex_);
  if (started_ || stopping_) {
    lastError_ = "The listener has already been started";
    return false;
  }
  std::string where =
      (options_.address.empty() ? "*" : options_.address) + ":" + std::to_string(options_.port);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(options_.port);
  if (options_.address.empty()) {
    address.sin_addr.s_addr = htonl(INADDR_ANY);
  } else if (::inet_pton(AF_INET, options_.address.c_str(), &address.sin_addr) != 1) {
    lastError_ = "Not an IPv4 address: " + options_.address;
    return false;
  }

  auto fail = [&](const char* what) {
    lastError_ = std::string(what) + " " + where + ": " + systemErrorText(errno);
    closeIfOpen(listenFd_);
    closeIfOpen(wakeFd_);
    return false;
  };
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return fail("Cannot open a socket for");
  int on = 1;
  // A restarted program must be able to bind while old connections linger in TIME_WAIT.
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return fail("Cannot bind");
  }
  if (::listen(listenFd_, options_.backlog) != 0) return fail("Cannot listen on");
  socklen_t length = sizeof address;
  if (::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail("Cannot read the address of");
  }
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) return fail("Cannot make a wake-up descriptor for");
  try {
    acceptor_ = std::thread([this] { acceptLoop(); });
  } catch (const std::system_error& error) {
    lastError_ = std::string("Cannot start the acceptor thread: ") + error.what();
    closeIfOpen(listenFd_);
    closeIfOpen(wakeFd_);
    return false;
  }
  port_ = ntohs(address.sin_port);
  started_ = true;
  return true;
}

void TcpListener::stop() {
  std::list<Worker> workers;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    // Cut running sessions off: a handler waiting on its connection sees it end at once. The
    // streams stay open (their threads close them), so no descriptor is reused under them.
    for (TcpStream* stream : active_) ::shutdown(stream->fd(), SHUT_RDWR);
  }
  changed_.notify_all();
  if (wakeFd_ >= 0) {
    uint64_t one = 1;
    while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
  if (acceptor_.joinable()) acceptor_.join();
  closeIfOpen(listenFd_);  // connections still in the backlog are refused
  {
    // The acceptor has ended, so no worker is added from here on.
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (Worker& worker : workers) worker.thread.join();
}

uint16_t TcpListener::port() const {
  std::lock_guard lock(mutex_);
  return port_;
}

std::string TcpListener::lastError() const {
  std::lock_guard lock(mutex_);
  return lastError_;
}

int TcpListener::threadCount() const {
  std::lock_guard lock(mutex_);
  int alive = 0;
  for (const Worker& worker : workers_) alive += worker.finished ? 0 : 1;
  return alive;
}

void TcpListener::acceptLoop() {
  while (waitForFreeThread()) {
    pollfd entries[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    int rc = ::poll(entries, 2, -1);
    if (rc < 0) {
      if (errno != EINTR) backOff();
      continue;
    }
    if (entries[1].revents != 0) return;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors or buffers: the connection stays pending and the socket stays
      // readable, so pause instead of spinning on it.
      if (!isTransientAcceptError(errno)) backOff();
      continue;
    }
    if (!dispatch(fd)) backOff();
  }
}

bool TcpListener::waitForFreeThread() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return stopping_ || busy_ < options_.maxThreads; });
  return !stopping_;
}

void TcpListener::backOff() {
  pollfd entry{wakeFd_, POLLIN, 0};
  while (::poll(&entry, 1, options_.acceptRetryMs) < 0 && errno == EINTR) {
  }
}

bool TcpListener::dispatch(int fd) {
  std::lock_guard lock(mutex_);
  if (stopping_) {
    ::close(fd);
    return true;
  }
  reapFinished();
  if (!idle_.empty()) {
    Worker* worker = idle_.back();
    idle_.pop_back();
    worker->fd = fd;
    ++busy_;
    changed_.notify_all();
    return true;
  }
  Worker& worker = workers_.emplace_back();
  worker.fd = fd;
  try {
    worker.thread = std::thread([this, &worker] { workerLoop(&worker); });
  } catch (const std::system_error&) {
    workers_.pop_back();
    ::close(fd);
    return false;
  }
  ++busy_;
  return true;
}

void TcpListener::workerLoop(Worker* self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || self->fd >= 0; });
    if (stopping_) {
      if (self->fd >= 0) ::close(self->fd);
      self->fd = -1;
      break;
    }
    int fd = self->fd;
    self->fd = -1;
    lock.unlock();
    bool ok = runSession(fd);
    lock.lock();
    --busy_;
    changed_.notify_all();
    if (!ok) break;
    idle_.push_back(self);
  }
  // Once finished is set, the thread takes the lock no more: reapFinished may join it while
  // holding the lock.
  self->finished = true;
}

bool TcpListener::runSession(int fd) {
  TcpStream stream(fd);
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return true;
    active_.insert(&stream);
  }
  bool ok;
  try {
    ok = handler_(stream);
  } catch (...) {
    ok = false;
  }
  {
    std::lock_guard lock(mutex_);
    active_.erase(&stream);
  }
  stream.shutdownAndClose();
  return ok;
}

void TcpListener::reapFinished() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->finished) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace lumbra::port
