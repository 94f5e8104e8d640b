#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumbra::transfer {

// The progress text of the file being sent: its relative path, a space, the share of the file
// sent before the current piece as a whole percentage, and "%" ("docs\a.txt 12%"). The share is
// 100 x sent / size in floating point, rounded to the nearest integer with halves going to the
// even neighbour (12.5 gives 12).
//
// A file of a gigabyte has a million pieces but its percentage changes only about a hundred
// times, so the text is rebuilt in place only then: textAt hands out the same string, with no
// allocation and no copy, until the percentage moves.
//
// Thread-compatible: one worker uses one object.
class ProgressText {
 public:
  // Starts a new file.
  void start(std::string_view relativePath, int64_t size);

  // The text for the piece that follows `sent` bytes of the file. The reference stays valid
  // until the next call; its content changes only when the percentage does.
  // REQUIRES: the file's size is above 0 (an empty file has no piece).
  const std::string& textAt(int64_t sent);

  // 100 x sent / size, rounded half to even.
  static int percentOf(int64_t sent, int64_t size);

 private:
  std::string text_;
  size_t prefixSize_ = 0;  // the path and the space
  int64_t size_ = 1;
  int percent_ = -1;
};

}  // namespace lumbra::transfer
