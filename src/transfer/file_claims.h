#pragma once

#include <mutex>
#include <set>
#include <string>

namespace lumbra::transfer {

// The paths that incoming sessions of this process are writing now. A session claims a path
// before it creates the file and keeps the claim until the file is closed, so that a second
// session cannot replace a file while the first is still writing it: its claim fails and it
// treats the file as one that cannot be created. (Windows gives this by opening exclusively;
// Linux has no such open.) A file that no session is writing is simply replaced.
//
// Paths are compared as text; callers pass them resolved (see receivePath). Thread-safe.
class FileClaims {
 public:
  // The registry shared by all sessions of the process.
  static FileClaims& process();

  // True when path was free and is now claimed by the caller.
  bool claim(const std::string& path);
  // REQUIRES: the caller holds the claim on path.
  void release(const std::string& path);

 private:
  std::mutex mutex_;
  std::set<std::string> claimed_;
};

// A claim held for a scope.
class FileClaim {
 public:
  FileClaim(FileClaims& claims, std::string path)
      : claims_(claims), path_(std::move(path)), held_(claims_.claim(path_)) {}
  ~FileClaim() {
    if (held_) claims_.release(path_);
  }
  FileClaim(const FileClaim&) = delete;
  FileClaim& operator=(const FileClaim&) = delete;

  bool held() const { return held_; }

 private:
  FileClaims& claims_;
  std::string path_;
  bool held_;
};

}  // namespace lumbra::transfer
