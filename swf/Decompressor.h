// Decompresses the body of a CWS (zlib) or ZWS (LZMA) movie piece by piece, to at most a given number of
// bytes, keeping what decodes before the stream ends or breaks, as players do.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "swf/Format.h"

namespace kelo::swf {

// The most memory the LZMA decoder may take (its dictionary, mostly); a stream that asks for more is
// refused (Stop::NeedsTooMuchMemory) rather than decoded.
inline constexpr std::uint64_t kLzmaMemoryLimit = std::uint64_t{128} << 20;

// Whether this build decodes LZMA (a Windows build has no LZMA library and plays ZWS movies as they are).
bool CanDecodeLzma();

class Decompressor {
 public:
  enum class Stop {
    Running,             // more input may come
    Limit,               // `limit` bytes came out; the rest of the stream is not read
    End,                 // the compressed stream ended before `limit`
    Truncated,           // the input ended before the stream did
    Corrupt,             // the data is damaged (detail() has the decoder's words)
    NeedsTooMuchMemory,  // LZMA: more than kLzmaMemoryLimit to decode
    BadProperties,       // LZMA: the property bytes are invalid
    CannotStart,         // the decoder could not be set up
    NoDecoder,           // an LZMA body in a build without an LZMA decoder, or no compression at all
  };
  // Receives each piece of decompressed bytes, in order.
  using Sink = std::function<void(std::span<const std::uint8_t>)>;

  // `bodyLength` is the length of the uncompressed body the header gives (its file length less
  // kHeaderSize; the LZMA decoder is told it, so it stops there); `limit` bounds what comes out.
  // `lzmaProperties` are the five property bytes of a ZWS header.
  Decompressor(Compression compression, std::uint64_t bodyLength, std::uint64_t limit,
               std::span<const std::uint8_t> lzmaProperties, Sink sink);
  ~Decompressor();
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  // The next piece of the compressed body; does nothing once stopped.
  void Add(std::span<const std::uint8_t> piece);
  // No more input: a stream that has not ended by now is Truncated.
  void Finish();

  Stop stop() const { return stop_; }
  std::uint64_t produced() const { return produced_; }
  // The decoder's own words for a failed stream: zlib's message ("error N" when it has none), or LZMA's
  // error number ("error N").
  const std::string& detail() const { return detail_; }

 private:
  class Zlib;
  class Lzma;
  void Emit(std::span<const std::uint8_t> out);
  void Feed(std::span<const std::uint8_t> piece, bool last);

  std::uint64_t bodyLength_;
  std::uint64_t limit_;
  Sink sink_;
  Stop stop_ = Stop::Running;
  std::uint64_t produced_ = 0;
  std::string detail_;
  std::unique_ptr<Zlib> zlib_;
  std::unique_ptr<Lzma> lzma_;
};

}  // namespace kelo::swf
