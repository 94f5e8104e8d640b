// The frame reader (readFramePayload, recieveLine) and the 8-byte size field, fed from memory
// through the stream interface the socket implements, with the peer's chunks, pauses and
// failures taken from the input.
//
//   input = k | k operation bytes | script (see stream_script.h)
//
// Operation o, by o & 3: 0 readFramePayload keeping (o >> 2) bytes (all when 0), 1 recieveLine,
// 2 readFixed64 with a 1000 ms (o & 4) or 5000 ms wait, 3 one raw receive of (o >> 2) + 1 bytes,
// as file content is read. The operations repeat in turn until the stream is used up.
//
// After every operation: it consumed no byte of what follows its frame (or field), it kept
// exactly the bytes it consumed (up to its limit), and recieveLine's text is well-formed UTF-8
// that encodes back to the payload's bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "port/codepage.h"
#include "port/coding.h"
#include "stream_script.h"
#include "transfer/frame.h"

namespace {

using lumbra::testing::MemoryStream;
namespace transfer = lumbra::transfer;

// Checks what one frame read took from bytes (starting at offset from) against its payload.
void checkFrame(std::string_view bytes, size_t from, size_t to, std::string_view payload,
                size_t keep) {
  size_t consumed = to - from;
  if (consumed < 8) {
    FUZZ_CHECK(payload.empty());
    return;
  }
  int64_t length = lumbra::port::decodeFixed64(bytes.data() + from);
  if (length <= 0) {
    FUZZ_CHECK(consumed == 8);
    FUZZ_CHECK(payload.empty());
    return;
  }
  FUZZ_CHECK(static_cast<uint64_t>(consumed - 8) <= static_cast<uint64_t>(length));
  FUZZ_CHECK(payload == bytes.substr(from + 8, std::min(consumed - 8, keep)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  lumbra::fuzz::useTestCodePage();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.empty()) return 0;
  size_t k = std::min<size_t>(static_cast<unsigned char>(input[0]), input.size() - 1);
  std::string_view ops = input.substr(1, k);
  lumbra::fuzz::Script script = lumbra::fuzz::splitScript(input.substr(1 + k));
  MemoryStream stream;
  lumbra::fuzz::play(script, stream);
  std::string_view bytes = script.bytes;
  const auto& codePage = lumbra::port::CodePage::system();

  // Until the stream is used up, or a whole round of operations neither consumes a byte nor
  // lets time pass (after a failure nothing ever changes again).
  size_t idle = 0;
  for (size_t step = 0; !stream.exhausted() && idle <= ops.size() + 1; ++step) {
    unsigned char op = ops.empty() ? 1 : static_cast<unsigned char>(ops[step % ops.size()]);
    size_t from = stream.received();
    int64_t clock = stream.clockMs();
    switch (op & 3) {
      case 0: {
        size_t keep = (op >> 2) == 0 ? transfer::kMaxKeptFrameBytes : (op >> 2);
        std::string payload = transfer::readFramePayload(stream, transfer::kFrameWaitMs, keep);
        checkFrame(bytes, from, stream.received(), payload, keep);
        break;
      }
      case 1: {
        std::string text = transfer::recieveLine(stream);
        FUZZ_CHECK(lumbra::fuzz::isUtf8(text));
        checkFrame(bytes, from, stream.received(), codePage.fromUtf8(text),
                   transfer::kMaxKeptFrameBytes);
        break;
      }
      case 2: {
        std::optional<int64_t> value = transfer::readFixed64(stream, (op & 4) ? 1000 : 5000);
        size_t consumed = stream.received() - from;
        FUZZ_CHECK(consumed <= 8);
        if (value) {
          FUZZ_CHECK(consumed == 8);
          FUZZ_CHECK(*value == lumbra::port::decodeFixed64(bytes.data() + from));
        }
        break;
      }
      default: {
        char buffer[64];
        size_t want = (op >> 2) + 1;
        long n = stream.receiveWithin(buffer, want, 5000);
        FUZZ_CHECK(n >= -1 && n <= static_cast<long>(want));
        FUZZ_CHECK(stream.received() - from == (n > 0 ? static_cast<size_t>(n) : 0));
        if (n > 0) FUZZ_CHECK(bytes.substr(from, n) == std::string_view(buffer, n));
        break;
      }
    }
    idle = stream.received() == from && stream.clockMs() == clock ? idle + 1 : 0;
  }
  return 0;
}
