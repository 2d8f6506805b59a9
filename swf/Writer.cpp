/*
 * Builds the SWF pieces a movie is written from. ByteWriter packs bit fields, most significant bit
 * first, into a one-byte accumulator that is pushed onto its output when full, and Align pads a
 * partial byte with zeros. Rect and TranslateMatrix size their fields with SignedBits. The free
 * functions append tag headers, tags and the file header to a byte vector, SetFileLength patches
 * that header once the movie is complete, and CompressZlib produces a compressed file's body.
 */
#include "swf/Writer.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <initializer_list>

namespace kelo::swf {

// Negative values are complemented, so both signs count magnitude bits, plus one for the sign: 5
// and -6 need 4, while 0 and -1 need 1.
int SignedBits(std::int32_t v) {
  const auto magnitude = static_cast<std::uint32_t>(v < 0 ? ~v : v);
  return static_cast<int>(std::bit_width(magnitude)) + 1;
}

void ByteWriter::Bits(std::uint32_t value, int count) {
  for (int i = count - 1; i >= 0; --i) {
    // Takes bits from count - 1 down to bit 0: Bits(5, 3) appends 1, 0, 1.
    acc_ = static_cast<std::uint8_t>(std::uint32_t{acc_} << 1 | ((value >> i) & 1U));
    if (++accBits_ == 8) Flush();
  }
}

void ByteWriter::Align() {
  if (accBits_ != 0) {
    // Moves the pending bits to the top of the byte with zeros below: three pending bits 101
    // become 0b10100000.
    acc_ = static_cast<std::uint8_t>(acc_ << (8 - accBits_));
    Flush();
  }
}

void ByteWriter::Flush() {
  out_.push_back(acc_);
  acc_ = 0;
  accBits_ = 0;
}

void ByteWriter::Rect(std::int32_t xMin, std::int32_t xMax, std::int32_t yMin, std::int32_t yMax) {
  // All four fields share the widest one's width. Rect(0, 12800, 0, 8000) needs 15 bits, so it
  // writes 5 + 60 = 65 bits, padded to 9 bytes.
  const int n = std::max({SignedBits(xMin), SignedBits(xMax), SignedBits(yMin), SignedBits(yMax)});
  Bits(static_cast<std::uint32_t>(n), 5);
  for (auto v : {xMin, xMax, yMin, yMax}) SBits(v, n);
  Align();
}

void ByteWriter::TranslateMatrix(std::int32_t x, std::int32_t y) {
  Bits(0, 1);  // no scale
  Bits(0, 1);  // no rotation
  // Two zero offsets give a width of 0 and no field bits, rather than the 1 bit SignedBits would
  // give.
  const int n = (x == 0 && y == 0) ? 0 : std::max(SignedBits(x), SignedBits(y));
  Bits(static_cast<std::uint32_t>(n), 5);
  SBits(x, n);
  SBits(y, n);
  Align();
}

void AppendTagHeader(std::vector<std::uint8_t>& out, std::uint16_t code, std::size_t length, bool longForm) {
  // Code 9 with a 3-byte body gives 9 << 6 | 3 = 0x243. In the long form the code is paired with
  // the all-ones length, and the real length follows as 32 bits.
  if (!longForm && length < kLongTagLength) {
    AppendU16(out, unsigned{code} << 6 | static_cast<unsigned>(length));
  } else {
    AppendU16(out, unsigned{code} << 6 | kLongTagLength);
    AppendU32(out, static_cast<std::uint32_t>(length));
  }
}

void AppendTag(std::vector<std::uint8_t>& out, std::uint16_t code, std::span<const std::uint8_t> body) {
  AppendTagHeader(out, code, body.size());
  out.insert(out.end(), body.begin(), body.end());
}

void AppendFileHeader(std::vector<std::uint8_t>& out, Compression compression, int version,
                      std::uint32_t fileLength) {
  out.push_back(static_cast<std::uint8_t>(SignatureByte(compression)));
  out.push_back('W');
  out.push_back('S');
  out.push_back(static_cast<std::uint8_t>(version));
  AppendU32(out, fileLength);
}

void SetFileLength(std::vector<std::uint8_t>& movie) {
  const auto length = static_cast<std::uint32_t>(movie.size());
  // Writes the size little-endian into bytes 4 to 7, so movie must already begin with the file
  // header.
  for (std::size_t i = 0; i < 4; ++i) movie[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
}

std::optional<std::vector<std::uint8_t>> CompressZlib(std::span<const std::uint8_t> body) {
  // compressBound gives zlib's worst-case output size; compress2 replaces packedSize with the size
  // it wrote, and the vector is cut to that.
  uLongf packedSize = compressBound(static_cast<uLong>(body.size()));
  std::vector<std::uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, body.data(), static_cast<uLong>(body.size()),
                Z_BEST_COMPRESSION) != Z_OK)
    return std::nullopt;
  packed.resize(packedSize);
  return packed;
}

}  // namespace kelo::swf
