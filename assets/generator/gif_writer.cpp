/*
 * Encodes equal-sized images as a looping GIF89a byte stream. encodeAnimatedGif converts every
 * frame and counts opaque colours across all of them, and buildPalette reduces that count to at
 * most 255 colours. The header, global palette and loop extension are then written once. Each
 * frame follows with a control block, a descriptor and its pixels mapped to palette indices, which
 * writeLzw compresses and CodeWriter packs into sub-blocks. Index 255 is kept out of the palette
 * and marks transparent pixels.
 */
#include "gif_writer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <unordered_map>

namespace lumbra::assets {

namespace {

// The palette holds at most kMaxColours = 255 entries, so colours use indices 0 to 254 and never
// collide with this index.
constexpr int kTransparentIndex = 255;
constexpr int kMaxColours = 255;
// Indices are 8 bits wide, so the clear code is 256, the end code is 257 and the first free code
// is 258.
constexpr int kLzwMinimumCodeSize = 8;
// This is the largest code that fits in 12 bits.
constexpr int kLzwMaxCode = 4095;

using Rgb = std::array<int, 3>;

struct ColourCount {
  Rgb colour;
  int64_t count;
};

// Median cut: split the box with the widest channel range at its median until there are enough
// boxes; each box gives the mean of its colours, weighted by how often they occur.
std::vector<Rgb> buildPalette(const std::map<Rgb, int64_t>& histogram) {
  std::vector<ColourCount> colours;
  for (const auto& [colour, count] : histogram) colours.push_back({colour, count});
  // With few enough distinct colours, each one becomes its own exact entry and no cutting is done.
  if (colours.size() <= kMaxColours) {
    std::vector<Rgb> palette;
    for (const auto& entry : colours) palette.push_back(entry.colour);
    return palette;
  }

  struct Box {
    size_t begin, end;  // range in `colours`
  };
  auto widestChannel = [&](const Box& box, int& range) {
    int best = 0;
    // Starting at -1 makes channel 0 win even when every range is 0.
    range = -1;
    for (int c = 0; c < 3; ++c) {
      int low = 255, high = 0;
      for (size_t i = box.begin; i < box.end; ++i) {
        low = std::min(low, colours[i].colour[c]);
        high = std::max(high, colours[i].colour[c]);
      }
      if (high - low > range) {
        range = high - low;
        best = c;
      }
    }
    return best;
  };

  std::vector<Box> boxes{{0, colours.size()}};
  while (boxes.size() < kMaxColours) {
    // boxes.size() serves as "none found". Boxes with fewer than two colours, or with no spread in
    // any channel, are never picked.
    size_t widest = boxes.size();
    int widestRange = 0;
    for (size_t b = 0; b < boxes.size(); ++b) {
      if (boxes[b].end - boxes[b].begin < 2) continue;
      int range = 0;
      widestChannel(boxes[b], range);
      if (range > widestRange) {
        widestRange = range;
        widest = b;
      }
    }
    // Every box is now a single colour or flat in all channels, so the palette ends up with fewer
    // than 255 entries.
    if (widest == boxes.size()) break;
    const Box box = boxes[widest];
    int range = 0;
    const int channel = widestChannel(box, range);
    // Each box owns a contiguous slice of colours, so sorting only this slice leaves the other
    // boxes intact.
    std::sort(colours.begin() + box.begin, colours.begin() + box.end,
              [channel](const ColourCount& a, const ColourCount& b) {
                return a.colour[channel] < b.colour[channel];
              });
    // The split counts distinct colours, not occurrences: a box of 5 colours becomes 2 and 3.
    const size_t middle = box.begin + (box.end - box.begin) / 2;
    boxes[widest] = {box.begin, middle};
    boxes.push_back({middle, box.end});
  }

  std::vector<Rgb> palette;
  for (const Box& box : boxes) {
    std::array<int64_t, 3> sum{0, 0, 0};
    int64_t total = 0;
    for (size_t i = box.begin; i < box.end; ++i) {
      for (int c = 0; c < 3; ++c) sum[c] += colours[i].colour[c] * colours[i].count;
      total += colours[i].count;
    }
    // This is a rounded weighted mean. For example, red 0 seen once and red 10 seen three times
    // give (30 + 2) / 4 = 8. total is positive because every histogram count is at least 1.
    palette.push_back({static_cast<int>((sum[0] + total / 2) / total),
                       static_cast<int>((sum[1] + total / 2) / total),
                       static_cast<int>((sum[2] + total / 2) / total)});
  }
  return palette;
}

int nearestIndex(const std::vector<Rgb>& palette, const Rgb& colour) {
  int best = 0;
  // Distance is squared Euclidean in RGB. On a tie, the lower index is kept.
  int bestDistance = INT32_MAX;
  for (size_t i = 0; i < palette.size(); ++i) {
    int distance = 0;
    for (int c = 0; c < 3; ++c) {
      const int d = palette[i][c] - colour[c];
      distance += d * d;
    }
    if (distance < bestDistance) {
      bestDistance = distance;
      best = static_cast<int>(i);
    }
  }
  return best;
}

Rgb rgbOf(QRgb pixel) { return {qRed(pixel), qGreen(pixel), qBlue(pixel)}; }
// Alpha is cut at 128: anything below it is transparent and everything else counts as opaque.
bool isTransparent(QRgb pixel) { return qAlpha(pixel) < 128; }

// Packs variable-width codes least significant bit first into 255-byte data sub-blocks.
class CodeWriter {
 public:
  // The writer only refers to out, so the caller's array must outlive it until finish.
  explicit CodeWriter(QByteArray& out) : out_(out) {}

  void write(int code, int width) {
    // bitCount_ stays below 8 between calls and codes are at most 12 bits, so at most 19 bits are
    // pending and they fit in 32.
    bits_ |= static_cast<uint32_t>(code) << bitCount_;
    bitCount_ += width;
    while (bitCount_ >= 8) {
      pushByte(static_cast<char>(bits_ & 0xff));
      bits_ >>= 8;
      bitCount_ -= 8;
    }
  }

  void finish() {
    // A partial last byte is emitted padded with zero bits.
    if (bitCount_ > 0) pushByte(static_cast<char>(bits_ & 0xff));
    bits_ = 0;
    bitCount_ = 0;
    flushBlock();
    out_.append('\0');  // block terminator
  }

 private:
  void pushByte(char byte) {
    block_.append(byte);
    // Each sub-block is a length byte followed by up to 255 data bytes.
    if (block_.size() == 255) flushBlock();
  }
  void flushBlock() {
    if (block_.isEmpty()) return;
    out_.append(static_cast<char>(block_.size()));
    out_.append(block_);
    block_.clear();
  }

  QByteArray& out_;
  QByteArray block_;
  uint32_t bits_ = 0;
  int bitCount_ = 0;
};

void writeLzw(QByteArray& out, const std::vector<uint8_t>& indices) {
  // The minimum code size byte goes before the sub-blocks.
  out.append(static_cast<char>(kLzwMinimumCodeSize));
  CodeWriter writer(out);
  const int clearCode = 1 << kLzwMinimumCodeSize;
  const int endCode = clearCode + 1;
  int codeWidth = kLzwMinimumCodeSize + 1;
  int lastCode = endCode;                   // the highest code in the table
  std::unordered_map<uint32_t, int> table;  // (prefix code << 8 | next index) -> code

  // The stream starts with a clear code so the decoder begins with a fresh table.
  writer.write(clearCode, codeWidth);
  int prefix = indices.front();
  for (size_t i = 1; i < indices.size(); ++i) {
    const uint32_t key = static_cast<uint32_t>(prefix) << 8 | indices[i];
    // The current string keeps growing while the table knows the prefix followed by this index.
    if (auto found = table.find(key); found != table.end()) {
      prefix = found->second;
      continue;
    }
    // The longest known string is emitted, then that string plus the new index becomes the next
    // code.
    writer.write(prefix, codeWidth);
    table[key] = ++lastCode;
    // The width grows once codes need another bit: assigning code 512 switches from 9 to 10 bits.
    if (lastCode >= (1 << codeWidth)) ++codeWidth;
    // At code 4095 the table is full. A clear code, written at the current width, resets the
    // encoder and the decoder alike.
    if (lastCode == kLzwMaxCode) {
      writer.write(clearCode, codeWidth);
      table.clear();
      codeWidth = kLzwMinimumCodeSize + 1;
      lastCode = endCode;
    }
    // The string restarts from a single index, which is always a code below 256.
    prefix = indices[i];
  }
  writer.write(prefix, codeWidth);
  writer.write(endCode, codeWidth);
  writer.finish();
}

void appendLittle16(QByteArray& out, int value) {
  out.append(static_cast<char>(value & 0xff));
  out.append(static_cast<char>((value >> 8) & 0xff));
}

}  // namespace

QByteArray encodeAnimatedGif(const std::vector<QImage>& frames, int delayCentiseconds) {
  if (frames.empty()) throw std::invalid_argument("no frames");
  const QSize size = frames.front().size();
  std::vector<QImage> argb;
  std::map<Rgb, int64_t> histogram;
  for (const QImage& frame : frames) {
    if (frame.size() != size) throw std::invalid_argument("frames differ in size");
    // Straight ARGB32 is used so qRed and the other channel functions give unpremultiplied colour
    // values.
    argb.push_back(frame.convertToFormat(QImage::Format_ARGB32));
    for (int y = 0; y < size.height(); ++y) {
      const auto* line = reinterpret_cast<const QRgb*>(argb.back().constScanLine(y));
      for (int x = 0; x < size.width(); ++x) {
        // Only opaque pixels are counted, so transparent areas take no palette entries.
        if (!isTransparent(line[x])) ++histogram[rgbOf(line[x])];
      }
    }
  }
  std::vector<Rgb> palette = buildPalette(histogram);

  QByteArray out("GIF89a");
  appendLittle16(out, size.width());
  appendLittle16(out, size.height());
  out.append(static_cast<char>(0xf7));  // global palette of 2^(7+1) entries, 8 bits a channel
  out.append(static_cast<char>(kTransparentIndex));  // background: the transparent colour
  out.append('\0');                                  // square pixels
  for (int i = 0; i < 256; ++i) {
    // Unused entries are padded with black, so the table always has the 256 entries the header
    // announces.
    const Rgb colour = i < static_cast<int>(palette.size()) ? palette[i] : Rgb{0, 0, 0};
    for (int c : colour) out.append(static_cast<char>(c));
  }
  out.append("\x21\xff\x0bNETSCAPE2.0\x03\x01", 16);
  appendLittle16(out, 0);  // loop forever
  out.append('\0');

  // This cache is shared by all frames, so each distinct colour is searched in the palette only
  // once.
  std::map<Rgb, uint8_t> nearest;
  for (const QImage& frame : argb) {
    // Graphic control extension with 4 data bytes: flags, delay, transparent index and a
    // terminator.
    out.append("\x21\xf9\x04", 3);
    out.append(static_cast<char>(1 << 2 | 1));  // do not dispose; transparency on
    appendLittle16(out, delayCentiseconds);
    out.append(static_cast<char>(kTransparentIndex));
    out.append('\0');

    // Image descriptor: each frame sits at (0, 0) and covers the whole picture.
    out.append('\x2c');
    appendLittle16(out, 0);
    appendLittle16(out, 0);
    appendLittle16(out, size.width());
    appendLittle16(out, size.height());
    out.append('\0');  // no local palette, not interlaced

    std::vector<uint8_t> indices;
    indices.reserve(static_cast<size_t>(size.width()) * size.height());
    for (int y = 0; y < size.height(); ++y) {
      const auto* line = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
      for (int x = 0; x < size.width(); ++x) {
        if (isTransparent(line[x])) {
          indices.push_back(kTransparentIndex);
          continue;
        }
        const Rgb colour = rgbOf(line[x]);
        auto found = nearest.find(colour);
        if (found == nearest.end()) {
          found =
              nearest.emplace(colour, static_cast<uint8_t>(nearestIndex(palette, colour))).first;
        }
        indices.push_back(found->second);
      }
    }
    writeLzw(out, indices);
  }
  // The trailer byte ends the file.
  out.append('\x3b');
  return out;
}

}  // namespace lumbra::assets
