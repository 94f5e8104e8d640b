#pragma once

#include <memory>
#include <string>

#include "port/stream.h"

namespace lumbra::port {

// A connected TCP socket as a ByteStream. Owns the descriptor and closes it when destroyed.
// Writes never raise SIGPIPE: a peer that has gone makes sendAll return false.
class TcpStream : public ByteStream {
 public:
  // REQUIRES: fd is a connected stream socket; the object takes it over.
  explicit TcpStream(int fd);
  ~TcpStream() override;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  // Connects to host:port with the system's own time-out. host is dotted IPv4 text, or a name
  // whose first IPv4 address is used. nullptr when the name does not resolve or the connect
  // fails.
  static std::unique_ptr<TcpStream> connect(const std::string& host, const std::string& port);

  bool waitReadable(int timeoutMs) override;
  long receive(void* buffer, size_t size) override;
  // On a blocking socket one recv() bounded by SO_RCVTIMEO (set when timeoutMs changes);
  // otherwise a try, then poll, then recv.
  long receiveWithin(void* buffer, size_t size, int timeoutMs) override;
  bool sendAll(const void* data, size_t size) override;
  std::string remoteAddress() const override;

  // Shuts the connection down in both directions, then closes the socket. Safe to call twice.
  void shutdownAndClose();

  int fd() const { return fd_; }

 private:
  // Sets SO_RCVTIMEO unless it holds timeoutMs already. False when the socket refuses it.
  bool setReceiveTimeout(int timeoutMs);

  int fd_;
  bool blocking_ = false;     // the descriptor lacks O_NONBLOCK: recv() may wait
  int receiveTimeoutMs_ = 0;  // SO_RCVTIMEO as last set; 0: none (wait for ever)
};

}  // namespace lumbra::port
