// The cost of one progress report against the cost of moving the 1024-byte piece it stands for.
//
// A worker makes one report per piece of content: a million per gigabyte. Each goes the way it
// goes in the program: the worker's progress text (ProgressText, as TSender keeps it) handed to
// the callback that the owner (SessionControl) installs in its workers, which updates the
// progress entry under its lock and asks the UI thread for a refresh only when none is pending.
// The piece's cost is measured the way TSender moves content: 256 KiB read from a file (in the
// page cache) and sent in one call over a loopback TCP connection that another thread drains.
//
//   build/bench/report_path_bench
//
// BM_Report: ns per report. BM_MovePiece: ns per 1024-byte piece (the block's time / 256).

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "transfer/progress_text.h"
#include "transfer/sender.h"
#include "transfer/session_control.h"

namespace {

using lumbra::transfer::kContentBlockSize;
using lumbra::transfer::kProgressPieceSize;

constexpr int64_t kFileSize = int64_t{1} << 30;  // the bench's 1 GiB file

void BM_Report(benchmark::State& state) {
  std::atomic<int> posts{0};
  lumbra::transfer::SessionControl::Hooks hooks;
  hooks.post = [&posts](std::function<void()>) { ++posts; };  // the UI thread is never woken
  lumbra::transfer::SessionControl control(std::move(hooks));
  control.chengeclient("127.0.0.1");
  // The callback exactly as the owner installs it in a worker.
  lumbra::transfer::TSender& worker = *control.worker(0);
  const lumbra::transfer::TMessageEvent& send2form = worker.send2form;
  lumbra::transfer::ProgressText progress;
  progress.start("documents\\reports\\bench.bin", kFileSize);

  int64_t sent = 0;
  for (auto _ : state) {
    send2form(progress.textAt(sent), worker.index);
    sent += kProgressPieceSize;
    if (sent >= kFileSize) sent = 0;
  }
  state.counters["posts"] = posts.load();
}
BENCHMARK(BM_Report);

// A connected pair of TCP sockets on 127.0.0.1.
struct LoopbackPair {
  int sender = -1;
  int receiver = -1;

  LoopbackPair() {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::perror("report_path_bench: listen");
      std::exit(1);
    }
    sender = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      std::perror("report_path_bench: connect");
      std::exit(1);
    }
    receiver = ::accept(listener, nullptr, nullptr);
    ::close(listener);
  }
  ~LoopbackPair() {
    ::close(sender);
    ::close(receiver);
  }
};

void BM_MovePiece(benchmark::State& state) {
  // A 64 MiB file, read once so that it sits in the page cache, as a file just sent does.
  char name[] = "/tmp/report_path_bench.XXXXXX";
  int file = ::mkstemp(name);
  ::unlink(name);
  constexpr int64_t kSourceSize = int64_t{64} << 20;
  std::vector<char> block(kContentBlockSize, 'x');
  for (int64_t at = 0; at < kSourceSize; at += kContentBlockSize) {
    if (::pwrite(file, block.data(), block.size(), at) != static_cast<ssize_t>(block.size())) {
      std::perror("report_path_bench: write");
      std::exit(1);
    }
  }

  LoopbackPair pair;
  std::thread drain([fd = pair.receiver] {
    auto buffer = std::make_unique<char[]>(kContentBlockSize);
    while (::recv(fd, buffer.get(), kContentBlockSize, 0) > 0) {
    }
  });

  int64_t offset = 0;
  for (auto _ : state) {
    ssize_t n = ::pread(file, block.data(), kContentBlockSize, offset);
    for (ssize_t done = 0; done < n;) {
      ssize_t sent = ::send(pair.sender, block.data() + done, n - done, MSG_NOSIGNAL);
      if (sent <= 0) break;
      done += sent;
    }
    offset = (offset + n) % kSourceSize;
  }
  ::shutdown(pair.sender, SHUT_WR);
  drain.join();
  ::close(file);
  // One iteration moves one block: per piece is a 256th of it.
  state.counters["ns_per_piece"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * (kContentBlockSize / kProgressPieceSize),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kContentBlockSize));
}
BENCHMARK(BM_MovePiece)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
