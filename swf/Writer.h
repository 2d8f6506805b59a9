// The writer's basic pieces of the SWF format: bytes and bit fields (rectangles, matrices), tag headers and
// tags, the file header, and the zlib body of a CWS file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "swf/Format.h"

namespace kelo::swf {

// Bits a signed bit field needs to hold v.
int SignedBits(std::int32_t v);

// Little-endian integers, strings and bit fields (most significant bit first), as a tag's body is made.
class ByteWriter {
 public:
  void U8(unsigned v) { out_.push_back(static_cast<std::uint8_t>(v & 0xFF)); }
  void U16(unsigned v) { AppendU16(out_, v); }
  void U32(std::uint32_t v) { AppendU32(out_, v); }
  void Chars(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }
  void Str(std::string_view s) {  // NUL-terminated
    Chars(s);
    U8(0);
  }
  void Append(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }

  void Bits(std::uint32_t value, int count);
  void SBits(std::int32_t value, int count) { Bits(static_cast<std::uint32_t>(value), count); }
  // Pads the bit fields to the next byte.
  void Align();

  // RECT: the number of bits of each field (5 bits), then the four signed fields, in twips.
  void Rect(std::int32_t xMin, std::int32_t xMax, std::int32_t yMin, std::int32_t yMax);
  // MATRIX of a translation only (twips).
  void TranslateMatrix(std::int32_t x, std::int32_t y);

  // What was written, bit fields padded to a byte.
  std::vector<std::uint8_t>& Out() {
    Align();
    return out_;
  }

 private:
  void Flush();
  std::vector<std::uint8_t> out_;
  std::uint8_t acc_ = 0;
  int accBits_ = 0;
};

// The header of a tag whose body is `length` bytes: the short form (code and length in 16 bits) for bodies
// under 63 bytes, unless `longForm`; else the long one, whose 32-bit length never depends on the body.
void AppendTagHeader(std::vector<std::uint8_t>& out, std::uint16_t code, std::size_t length,
                     bool longForm = false);
// A tag: its header and body.
void AppendTag(std::vector<std::uint8_t>& out, std::uint16_t code, std::span<const std::uint8_t> body);

// The 8 bytes of the file header (signature, version, file length).
void AppendFileHeader(std::vector<std::uint8_t>& out, Compression compression, int version,
                      std::uint32_t fileLength);
// Sets the file length of the uncompressed movie `movie` (its header first) to its size.
void SetFileLength(std::vector<std::uint8_t>& movie);

// The zlib stream of `body`, as a CWS file holds it after its header; nothing when zlib fails.
std::optional<std::vector<std::uint8_t>> CompressZlib(std::span<const std::uint8_t> body);

}  // namespace kelo::swf
