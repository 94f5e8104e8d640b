#include "transfer/progress_text.h"

#include <charconv>
#include <cmath>

namespace lumbra::transfer {
namespace {

// Room for the digits of the percentage and "%": "100%" is the longest.
constexpr size_t kPercentRoom = 8;

}  // namespace

void ProgressText::start(std::string_view relativePath, int64_t size) {
  text_.reserve(relativePath.size() + 1 + kPercentRoom);
  text_.assign(relativePath).append(" ");
  prefixSize_ = text_.size();
  size_ = size;
  percent_ = -1;
}

const std::string& ProgressText::textAt(int64_t sent) {
  int percent = percentOf(sent, size_);
  if (percent != percent_) {
    percent_ = percent;
    char digits[kPercentRoom];
    char* end = std::to_chars(digits, digits + sizeof digits, percent).ptr;
    *end++ = '%';
    // Within the reserved capacity: no allocation.
    text_.resize(prefixSize_);
    text_.append(digits, static_cast<size_t>(end - digits));
  }
  return text_;
}

int ProgressText::percentOf(int64_t sent, int64_t size) {
  // nearbyint rounds in the current mode, which is to nearest with ties to even.
  return static_cast<int>(
      std::nearbyint(100.0 * static_cast<double>(sent) / static_cast<double>(size)));
}

}  // namespace lumbra::transfer
