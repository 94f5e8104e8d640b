#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace lumbra::transfer {

// The callback through which a worker reports to its owner and a compose window answers it: a
// text and an integer. A worker passes a progress text or one of the final words below, with its
// own index; a compose window passes its answer with the worker's id.
using TMessageEvent = std::function<void(const std::string& text, int index)>;

// A worker's final words. A progress text always ends in "%", so it never equals one of them.
inline constexpr std::string_view kTerminated = "Terminated";  // stopped: cancel, failure
inline constexpr std::string_view kDelivered = "Delivered";    // a file list and the message
inline constexpr std::string_view kMessaga = "messaga";        // no files, or discarded

// A compose window's answer when the user closed it instead of sending: discard the worker.
inline constexpr std::string_view kComposeClosed = "#@end@#";

// True for kTerminated, kDelivered and kMessaga.
inline bool isFinalWord(std::string_view text) {
  return text == kTerminated || text == kDelivered || text == kMessaga;
}

}  // namespace lumbra::transfer
