#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <variant>

#include "port/stream.h"

namespace lumbra::testing {

// A ByteStream in memory, for tests and fuzz targets. The incoming side plays a script of
// events on a simulated clock: data chunks (one receive never crosses a chunk, the way TCP may
// deliver a message in pieces), pauses, and an error. When the script is used up the peer has
// closed the connection. Waiting never sleeps: a wait shorter than the pause ahead times out and
// uses up that much of it; a longer one runs through it.
class MemoryStream : public port::ByteStream {
 public:
  struct Pause {
    int64_t ms;
  };
  struct Failure {};

  MemoryStream& data(std::string bytes) {
    if (!bytes.empty()) script_.emplace_back(std::move(bytes));
    return *this;
  }
  MemoryStream& pause(int64_t ms) {
    script_.emplace_back(Pause{ms});
    return *this;
  }
  MemoryStream& failure() {
    script_.emplace_back(Failure{});
    return *this;
  }
  // Writes fail once this many bytes have been written in all.
  void failWritesAfter(size_t bytes) { writeLimit_ = bytes; }
  void setRemoteAddress(std::string address) { remote_ = std::move(address); }

  bool waitReadable(int timeoutMs) override {
    int64_t left = timeoutMs;
    ++waits_;
    while (!script_.empty()) {
      auto& next = script_.front();
      if (std::holds_alternative<std::string>(next)) return true;
      if (std::holds_alternative<Failure>(next)) return false;
      auto& pause = std::get<Pause>(next);
      if (pause.ms > left) {
        pause.ms -= left;
        clockMs_ += left;
        return false;
      }
      left -= pause.ms;
      clockMs_ += pause.ms;
      script_.pop_front();
    }
    return false;
  }

  long receive(void* buffer, size_t size) override {
    if (script_.empty()) return 0;
    auto& next = script_.front();
    if (std::holds_alternative<Failure>(next)) return -1;
    if (!std::holds_alternative<std::string>(next)) return -1;  // receive without a wait
    auto& chunk = std::get<std::string>(next);
    size_t n = std::min(size, chunk.size());
    std::memcpy(buffer, chunk.data(), n);
    chunk.erase(0, n);
    if (chunk.empty()) script_.pop_front();
    received_ += n;
    return static_cast<long>(n);
  }

  bool sendAll(const void* data, size_t size) override {
    if (written_.size() + size > writeLimit_) {
      written_.append(static_cast<const char*>(data), writeLimit_ - written_.size());
      return false;
    }
    written_.append(static_cast<const char*>(data), size);
    ++writes_;
    return true;
  }

  std::string remoteAddress() const override { return remote_; }

  const std::string& written() const { return written_; }
  int writes() const { return writes_; }
  int waits() const { return waits_; }
  int64_t clockMs() const { return clockMs_; }
  size_t received() const { return received_; }
  bool exhausted() const { return script_.empty(); }

 private:
  std::deque<std::variant<std::string, Pause, Failure>> script_;
  std::string written_;
  size_t writeLimit_ = SIZE_MAX;
  std::string remote_ = "127.0.0.1";
  int writes_ = 0;
  int waits_ = 0;
  int64_t clockMs_ = 0;
  size_t received_ = 0;
};

}  // namespace lumbra::testing
