#pragma once

#include <cstdint>
#include <string>

#include "support/session_bytes.h"

namespace lumbra::testing {

// The example session: display name desk, the 5-byte file a.txt holding hello, message hi.
inline std::string exampleSession() {
  return nameRecord("desk") + fileRecord("a.txt", "hello") + msgRecord("hi");
}

// size bytes of a pattern that shows misplaced or lost pieces; seed picks the pattern.
inline std::string patterned(size_t size, unsigned seed = 1) {
  std::string bytes(size, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

}  // namespace lumbra::testing
