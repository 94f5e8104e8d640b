#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace lumbra::settings {

// A text that one thread (the UI thread) writes and any thread reads, each read seeing either
// the old or the new text whole. The display name and the receive folder reach the transfer
// threads through one of these, never through a window or the settings object.
class SharedText {
 public:
  explicit SharedText(std::string initial = {})
      : value_(std::make_shared<const std::string>(std::move(initial))) {}

  void set(std::string text) {
    auto next = std::make_shared<const std::string>(std::move(text));
    std::lock_guard lock(mutex_);
    value_.swap(next);
  }

  std::string get() const {
    std::lock_guard lock(mutex_);
    return *value_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const std::string> value_;
};

}  // namespace lumbra::settings
