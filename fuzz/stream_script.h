#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/memory_stream.h"

namespace lumbra::fuzz {

// Aborts with a message: a broken invariant, reported to libFuzzer as a crash.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}
#define FUZZ_CHECK(condition)                           \
  do {                                                  \
    if (!(condition)) ::lumbra::fuzz::fail(#condition); \
  } while (0)

// How a fuzz input becomes what a peer does to a connection:
//
//   input = stream bytes | event bytes | n
//
// The last byte n counts the event bytes before it (at most all the bytes there are). Each
// event takes the next (e & 31) + 1 stream bytes as one chunk (one receive never crosses a
// chunk) and then, by e >> 5: 0-3 nothing more (a split), 4 a pause shorter than every wait,
// 5 a pause that outlasts a frame wait (1000 ms) but not the others (5000 ms), 6 a pause that
// outlasts every wait, 7 a failure of the connection. The stream bytes left after the events
// come as one chunk, and then the peer closes. So a file of plain session bytes followed by a
// zero byte is that session delivered at once.
struct Script {
  std::string_view bytes;
  std::string_view events;
};

inline Script splitScript(std::string_view input) {
  if (input.empty()) return {};
  size_t n = static_cast<unsigned char>(input.back());
  input.remove_suffix(1);
  n = std::min(n, input.size());
  return {input.substr(0, input.size() - n), input.substr(input.size() - n)};
}

inline void play(const Script& script, testing::MemoryStream& stream) {
  std::string_view rest = script.bytes;
  for (unsigned char event : script.events) {
    size_t length = std::min<size_t>((event & 31u) + 1, rest.size());
    stream.data(std::string(rest.substr(0, length)));
    rest.remove_prefix(length);
    switch (event >> 5) {
      case 4:
        stream.pause(400);
        break;
      case 5:
        stream.pause(1500);
        break;
      case 6:
        stream.pause(6000);
        break;
      case 7:
        stream.failure();
        break;
      default:
        break;
    }
  }
  stream.data(std::string(rest));
}

// True when text is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
inline bool isUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    size_t extra;
    uint32_t value;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      value = c & 0x07;
    } else
      return false;
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      auto t = static_cast<unsigned char>(text[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      value = (value << 6) | (t & 0x3F);
    }
    if ((extra == 2 && value < 0x800) || (extra == 3 && (value < 0x10000 || value > 0x10FFFF)) ||
        (value >= 0xD800 && value <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

// The tests' code page, unless the environment names one: the fuzz targets then behave alike
// on every machine.
inline void useTestCodePage() { ::setenv("LUMBRA_CODEPAGE", "CP1252", 0); }

}  // namespace lumbra::fuzz
