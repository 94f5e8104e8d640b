#pragma once

#include <cstddef>
#include <string>

namespace lumbra::port {

// A connected byte stream: what a transfer session needs of a TCP connection. The socket
// implements it; tests and fuzz targets implement it in memory, with scripted pauses, short
// reads and failures, so that the session logic runs without sockets.
//
// Thread-compatible: one session uses one stream on one thread.
class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Waits up to timeoutMs for data. True only when at least one byte can be read at once;
  // false on time-out, when the peer has closed the connection, and on an error.
  virtual bool waitReadable(int timeoutMs) = 0;

  // Receives up to size bytes. Returns the count (at least 1 after a successful wait), 0 when
  // the peer has closed the connection, or -1 on an error. Never throws, never blocks after a
  // successful waitReadable.
  virtual long receive(void* buffer, size_t size) = 0;

  // Waits up to timeoutMs for data and receives up to size bytes of it: the count, or 0 on
  // time-out or when the peer has closed, or -1 on an error. Same outcome as waitReadable
  // followed by receive; a socket does it with fewer system calls.
  virtual long receiveWithin(void* buffer, size_t size, int timeoutMs) {
    if (!waitReadable(timeoutMs)) return 0;
    return receive(buffer, size);
  }

  // Writes all size bytes. False when the connection has failed (the peer closed or reset it);
  // the bytes may then be partly written.
  virtual bool sendAll(const void* data, size_t size) = 0;

  // The peer's IPv4 address as dotted-decimal text.
  virtual std::string remoteAddress() const = 0;
};

}  // namespace lumbra::port
