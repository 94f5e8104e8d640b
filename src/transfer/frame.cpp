/*
 * Frames travel as an 8-byte length head and then the payload. The writer sends the payload in
 * pieces, and readers loop on timed receives until the head or payload is whole.
 */
#include "transfer/frame.h"

#include <algorithm>

#include "port/codepage.h"
#include "port/coding.h"

namespace lumbra::transfer {

bool writeFrame(port::ByteStream& stream, std::string_view payload) {
  char head[port::kFixed64Size];
  port::encodeFixed64(head, static_cast<int64_t>(payload.size()));
  if (!stream.sendAll(head, sizeof head)) return false;
  while (!payload.empty()) {
    size_t piece = std::min(payload.size(), kFramePieceSize);
    if (!stream.sendAll(payload.data(), piece)) return false;
    payload.remove_prefix(piece);
  }
  return true;
}

std::optional<int64_t> readFixed64(port::ByteStream& stream, int waitMs) {
  char field[port::kFixed64Size];
  size_t have = 0;
  while (have < sizeof field) {
    // Zero means the peer closed, and negative a failure or timeout; either way the bytes of the
    // field taken so far are lost.
    long n = stream.receiveWithin(field + have, sizeof field - have, waitMs);
    if (n <= 0) return std::nullopt;
    have += static_cast<size_t>(n);
  }
  return port::decodeFixed64(field);
}

std::string readFramePayload(port::ByteStream& stream, int waitMs, size_t keepLimit) {
  // Waiting first means an idle stream returns empty without consuming anything.
  if (!stream.waitReadable(waitMs)) return {};
  std::optional<int64_t> length = readFixed64(stream, waitMs);
  if (!length || *length <= 0) return {};
  std::string payload;
  char buffer[16 * 1024];
  int64_t done = 0;
  while (done < *length) {
    size_t want = static_cast<size_t>(std::min<int64_t>(*length - done, sizeof buffer));
    long n = stream.receiveWithin(buffer, want, waitMs);
    if (n <= 0) break;
    // Bytes past keepLimit are still counted in done, so the stream ends aligned after the frame;
    // with length 20 and keepLimit 5, 5 are kept and 15 discarded.
    if (payload.size() < keepLimit) {
      payload.append(buffer, std::min(static_cast<size_t>(n), keepLimit - payload.size()));
    }
    done += n;
  }
  return payload;
}

std::string recieveLine(port::ByteStream& stream, int waitMs) {
  return port::CodePage::system().toUtf8(readFramePayload(stream, waitMs));
}

}  // namespace lumbra::transfer
