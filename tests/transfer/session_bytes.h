#pragma once

#include <cstdint>
#include <string>

#include "port/coding.h"

// The bytes of a session as a sender writes them, for feeding receivers in tests.
namespace lumbra::transfer::session_bytes {

inline std::string fixed64(int64_t value) {
  std::string bytes(port::kFixed64Size, '\0');
  port::encodeFixed64(bytes.data(), value);
  return bytes;
}

inline std::string frame(const std::string& payload) {
  return fixed64(static_cast<int64_t>(payload.size())) + payload;
}

inline std::string nameRecord(const std::string& name) { return frame("name") + frame(name); }

inline std::string fileRecord(const std::string& path, const std::string& content) {
  return frame("file") + frame(path) + fixed64(static_cast<int64_t>(content.size())) + content;
}

inline std::string messageRecord(const std::string& text) { return frame("msg") + frame(text); }

// The example session: display name desk, the 5-byte file a.txt holding hello, message hi.
inline std::string exampleSession() {
  return nameRecord("desk") + fileRecord("a.txt", "hello") + messageRecord("hi");
}

// size bytes of a pattern that shows misplaced or lost pieces.
inline std::string patterned(size_t size, unsigned seed = 1) {
  std::string bytes(size, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

}  // namespace lumbra::transfer::session_bytes
