#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "port/stream.h"
#include "settings/shared_text.h"
#include "transfer/file_claims.h"
#include "transfer/frame.h"
#include "transfer/pending_messages.h"

namespace lumbra::transfer {

// What the content of one file record did, for measuring: the relative path as received, the
// announced size, the bytes received, and when the first and the last of them arrived (the
// return of the receive that brought them; both zero when nothing came).
struct ContentTiming {
  std::string filename;
  int64_t size = 0;
  int64_t received = 0;
  std::chrono::steady_clock::time_point first;
  std::chrono::steady_clock::time_point last;
};

// Told about each file record whose content has ended (whole or short, stored or thrown away),
// on the session's thread. Unset, the content loop takes no time readings at all.
using ContentObserver = std::function<void(const ContentTiming&)>;

// How long a receiving session waits; the defaults are the protocol's.
struct IncomingOptions {
  int commandWaitMs = 5000;        // for the first byte of each record's command word
  int frameWaitMs = kFrameWaitMs;  // for a frame's head and each further piece of it
  int sizeWaitMs = 5000;           // for each piece of a file record's 8-byte size
  int contentWaitMs = 5000;        // for each piece of file content
};

// File content moves from the connection to the file in pieces of at most this size, through
// one buffer per session.
constexpr size_t kContentBufferSize = size_t{256} << 10;

// The receiving side of a transfer session (`TcpServer1Accept`): reads the "name", "file" and
// "msg" records of one connection, stores each file under the receive folder in the sender's
// folder, and queues each message in the pending messages. It never writes to the connection.
//
// Per file record the receive folder is read once from the shared text, so a change made while
// a session runs takes effect from the next file record on. Paths are built by receivePath:
// a record whose path is refused has its content read and thrown away, and the session goes on.
// The folders of a path are created as needed (the receive folder included); an existing file
// is replaced. A file that cannot be created, or that another session is writing now (see
// FileClaims), ends the session at once. A failed write ends the writing of that file, while its
// content is still received to the announced size. A negative size drops its record; nothing is
// written and the next frame is read as a command word.
//
// Thread-safe: one handler serves all connections, each session on its own thread. The
// referenced objects must outlive the handler.
class IncomingHandler {
 public:
  IncomingHandler(const settings::SharedText& receiveFolder, PendingMessages& mesg,
                  IncomingOptions options = {}, FileClaims& claims = FileClaims::process());

  // Runs one session to its end: until no command word starts within commandWaitMs, the peer
  // closes the connection, or a receive fails (true), or until a file cannot be created (false:
  // the session ended by a failure). Never throws but std::bad_alloc.
  bool TcpServer1Accept(port::ByteStream& stream) const;

  // Installs the measuring hook (see ContentObserver). REQUIRES: no session is running.
  void setContentObserver(ContentObserver observer) { contentObserver_ = std::move(observer); }

 private:
  const settings::SharedText& receiveFolder_;
  PendingMessages& mesg_;
  const IncomingOptions options_;
  FileClaims& claims_;
  ContentObserver contentObserver_;  // measurements only; empty in the programs' normal use
};

}  // namespace lumbra::transfer
