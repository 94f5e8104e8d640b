#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "port/tcp_stream.h"

namespace lumbra::port {

// A TCP listener with one acceptor thread and a bounded pool of connection threads.
//
// The acceptor waits, without a time-out, for a pending connection, and accepts it only when a
// connection thread is free or may still be created: while maxThreads sessions run, further
// connections wait in the system's backlog. Each accepted connection is handed to the handler on
// a pool thread; after the handler returns, the listener shuts the connection down in both
// directions and closes it. A handler that returns false (or throws) ended its session by a
// failure: its thread leaves the pool, and a new one is created when needed.
//
// Accept errors (out of descriptors, out of buffers) never make the acceptor spin or end: it waits
// a moment and tries again.
//
// stop() (also run by the destructor) ends the acceptor and cuts off running sessions: their
// sockets are shut down, so a handler blocked on its connection returns at once; none is waited
// for beyond that. All sockets are close-on-exec.
//
// Thread-safe: start(), stop() and the queries may be called from any thread. The handler runs
// on pool threads, several at once.
class TcpListener {
 public:
  // REQUIRES: the handler is safe to run on several threads at once and uses the stream only
  // until it returns.
  using Handler = std::function<bool(TcpStream&)>;

  struct Options {
    std::string address;   // dotted IPv4 text; empty means all local addresses
    uint16_t port = 4000;  // 0: an ephemeral port, see port()
    int backlog = 5;
    int maxThreads = 10;
    int acceptRetryMs = 100;  // pause after an accept error before the next try
  };

  TcpListener(Options options, Handler handler);
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Binds, listens and starts the acceptor. False when the address is not valid IPv4 text, when
  // binding or listening fails, or when already started; lastError() then says why. Reports
  // nothing by itself.
  bool start();

  // Ends the acceptor and the running sessions (see above) and joins every thread. Safe to call
  // more than once; the listener cannot be started again.
  // REQUIRES: not called from the handler (its thread would wait for itself).
  void stop();

  // The bound port once start() succeeded, else 0.
  uint16_t port() const;
  std::string lastError() const;

  // Connection threads alive now (running a session or idle in the pool).
  int threadCount() const;

 private:
  struct Worker {
    std::thread thread;
    int fd = -1;            // the connection handed to this thread, not yet taken
    bool finished = false;  // the thread has left the pool and may be joined
  };

  void acceptLoop();
  bool waitForFreeThread();
  void backOff();
  bool dispatch(int fd);
  void workerLoop(Worker* self);
  bool runSession(int fd);
  void reapFinished();  // REQUIRES: mutex_ held

  const Options options_;
  const Handler handler_;

  int listenFd_ = -1;
  int wakeFd_ = -1;  // eventfd in the acceptor's poll set; written by stop()
  uint16_t port_ = 0;
  std::string lastError_;
  std::thread acceptor_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;  // a thread became free, a connection was handed over, stop
  bool started_ = false;
  bool stopping_ = false;
  int busy_ = 0;                 // connections handed to a thread and not yet finished
  std::list<Worker> workers_;    // every thread not yet joined
  std::vector<Worker*> idle_;    // pool threads waiting for a connection
  std::set<TcpStream*> active_;  // streams of running sessions, shut down by stop()
};

}  // namespace lumbra::port
