#pragma once

#include <cstdint>

namespace lumbra::port {

// The wire's 64-bit fields (frame lengths, file sizes) are signed little-endian integers,
// whatever the byte order of the machine.
constexpr int kFixed64Size = 8;

inline void encodeFixed64(char* dst, int64_t value) {
  auto bits = static_cast<uint64_t>(value);
  for (int i = 0; i < kFixed64Size; ++i) dst[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
}

inline int64_t decodeFixed64(const char* src) {
  uint64_t bits = 0;
  for (int i = 0; i < kFixed64Size; ++i) {
    bits |= static_cast<uint64_t>(static_cast<unsigned char>(src[i])) << (8 * i);
  }
  return static_cast<int64_t>(bits);
}

}  // namespace lumbra::port
