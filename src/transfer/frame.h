#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "port/stream.h"

namespace lumbra::transfer {

// Time a reader waits for a frame's head, and for each further piece of its payload.
constexpr int kFrameWaitMs = 1000;
// Pieces in which a frame's payload is written.
constexpr size_t kFramePieceSize = 1024;
// A frame's announced length comes from the peer: a reader keeps at most this much of a
// payload and reads the rest only to throw it away, so the stream stays in step.
constexpr size_t kMaxKeptFrameBytes = size_t{16} << 20;

// Writes one frame: the payload's length as 8 bytes little-endian, then the payload (bytes
// already in the code page) in pieces of at most kFramePieceSize. False when a write failed.
bool writeFrame(port::ByteStream& stream, std::string_view payload);

// Reads an 8-byte little-endian field whole, giving each piece up to waitMs to arrive; TCP may
// split the field anywhere. nullopt when a piece does not come in time or the stream fails (the
// bytes taken are gone).
std::optional<int64_t> readFixed64(port::ByteStream& stream, int waitMs);

// Reads one frame and returns its payload bytes: empty when no head arrives within waitMs
// (nothing is consumed then), when the head is cut short, or when the length is 0 or negative;
// the part received when the payload stops early (no piece within waitMs) or the stream fails.
std::string readFramePayload(port::ByteStream& stream, int waitMs = kFrameWaitMs,
                             size_t keepLimit = kMaxKeptFrameBytes);

// readFramePayload decoded from the ANSI code page into UTF-8. Never fails.
std::string recieveLine(port::ByteStream& stream, int waitMs = kFrameWaitMs);

}  // namespace lumbra::transfer
