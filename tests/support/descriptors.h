#pragma once

// Running a process out of file descriptors, and measuring its CPU time, for tests of what
// the listener does when accept fails.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

namespace lumbra::testing {

// Takes every free descriptor (under a limit lowered to 256, so that filling the table is
// quick) until release() or destruction, which give them back and restore the limit.
class DescriptorExhaustion {
 public:
  // `model` is any open descriptor; the table is filled with copies of it.
  explicit DescriptorExhaustion(int model) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 256);
    limited_ = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
    for (int fd; (fd = ::dup(model)) >= 0;) filler_.push_back(fd);
    full_ = errno == EMFILE;
  }
  ~DescriptorExhaustion() { release(); }
  DescriptorExhaustion(const DescriptorExhaustion&) = delete;
  DescriptorExhaustion& operator=(const DescriptorExhaustion&) = delete;

  // True when the limit was lowered and the table is full.
  bool full() const { return limited_ && full_; }

  void release() {
    for (int fd : filler_) ::close(fd);
    filler_.clear();
    if (limited_) ::setrlimit(RLIMIT_NOFILE, &saved_);
    limited_ = false;
  }

 private:
  rlimit saved_{};
  std::vector<int> filler_;
  bool limited_ = false;
  bool full_ = false;
};

// The CPU time, user and system, that the whole process spends while the caller sleeps for
// `wait`: close to zero when no thread spins.
inline double processCpuMsOver(std::chrono::milliseconds wait) {
  auto cpuMs = [] {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
  };
  double before = cpuMs();
  std::this_thread::sleep_for(wait);
  return cpuMs() - before;
}

}  // namespace lumbra::testing
