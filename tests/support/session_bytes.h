#pragma once

#include <cstdint>
#include <string>

#include "port/coding.h"

namespace lumbra::testing {

// The bytes a sender writes, built by hand for comparing with what a receiver got.

inline std::string fixed64(int64_t value) {
  std::string bytes(port::kFixed64Size, '\0');
  port::encodeFixed64(bytes.data(), value);
  return bytes;
}

inline std::string frame(const std::string& payload) {
  return fixed64(static_cast<int64_t>(payload.size())) + payload;
}

inline std::string nameRecord(const std::string& name) { return frame("name") + frame(name); }

inline std::string msgRecord(const std::string& text) { return frame("msg") + frame(text); }

inline std::string fileRecord(const std::string& path, const std::string& content) {
  return frame("file") + frame(path) + fixed64(static_cast<int64_t>(content.size())) + content;
}

}  // namespace lumbra::testing
