/*
 * Wraps zlib's inflate and, when KELO_SWF_LZMA is defined, liblzma's .lzma decoder behind one
 * interface. The constructor picks a decoder and sets the starting Stop state, and Add and Finish
 * pass input to Feed. Feed runs the decoder into a 64 KiB buffer, hands each output piece to Emit,
 * and settles stop_ on the first end, limit or failure. Once stop_ leaves Running every later call
 * does nothing, and what was emitted before stays emitted.
 */
#include "swf/Decompressor.h"

#ifdef KELO_SWF_LZMA
#include <lzma.h>
#endif
#include <zlib.h>

#include <algorithm>
#include <array>
#include <vector>

namespace kelo::swf {

namespace {

constexpr std::size_t kChunk = 64 * 1024;
// zlib counts its input in 32 bits; larger pieces go in parts.
constexpr std::size_t kMaxZlibInput = std::size_t{1} << 30;

}  // namespace

bool CanDecodeLzma() {
#ifdef KELO_SWF_LZMA
  return true;
#else
  return false;
#endif
}

class Decompressor::Zlib {
 public:
  Zlib() { started = inflateInit(&stream) == Z_OK; }
  ~Zlib() {
    if (started) inflateEnd(&stream);
  }
  Zlib(const Zlib&) = delete;
  Zlib& operator=(const Zlib&) = delete;

  z_stream stream{};
  bool started = false;
  std::array<std::uint8_t, kChunk> out{};
};

#ifdef KELO_SWF_LZMA
class Decompressor::Lzma {
 public:
  Lzma() { started = lzma_alone_decoder(&stream, kLzmaMemoryLimit) == LZMA_OK; }
  ~Lzma() { lzma_end(&stream); }
  Lzma(const Lzma&) = delete;
  Lzma& operator=(const Lzma&) = delete;

  lzma_stream stream = LZMA_STREAM_INIT;
  bool started = false;
  std::array<std::uint8_t, kChunk> out{};
};
#else
class Decompressor::Lzma {};
#endif

Decompressor::Decompressor(Compression compression, std::uint64_t bodyLength, std::uint64_t limit,
                           std::span<const std::uint8_t> lzmaProperties, Sink sink)
    : bodyLength_(bodyLength), limit_(limit), sink_(std::move(sink)) {
  // A zero limit stops before any decoder is made, so Add and Finish do nothing.
  if (limit_ == 0) {
    stop_ = Stop::Limit;
    return;
  }
  if (compression == Compression::Zlib) {
    zlib_ = std::make_unique<Zlib>();
    if (!zlib_->started) stop_ = Stop::CannotStart;
    return;
  }
#ifdef KELO_SWF_LZMA
  // A ZWS body whose property span is not exactly five bytes falls through to NoDecoder, as does
  // Compression::None.
  if (compression == Compression::Lzma && lzmaProperties.size() == kLzmaPropertiesSize) {
    lzma_ = std::make_unique<Lzma>();
    if (!lzma_->started) {
      stop_ = Stop::CannotStart;
      return;
    }
    // The SWF layout keeps the five property bytes of the .lzma ("alone") header but drops its 64-bit
    // uncompressed size; the decoder is given that header rebuilt, then the payload.
    std::array<std::uint8_t, kLzmaPropertiesSize + 8> alone{};
    std::copy(lzmaProperties.begin(), lzmaProperties.end(), alone.begin());
    // The length goes in little-endian: a bodyLength of 0x1234 gives the bytes 34 12 00 00 00 00
    // 00 00.
    for (std::size_t i = 0; i < 8; ++i)
      alone[kLzmaPropertiesSize + i] = static_cast<std::uint8_t>((bodyLength >> (8 * i)) & 0xFF);
    Feed(alone, false);
    return;
  }
#else
  (void)bodyLength;
  (void)lzmaProperties;
#endif
  stop_ = Stop::NoDecoder;
}

Decompressor::~Decompressor() = default;

void Decompressor::Add(std::span<const std::uint8_t> piece) { Feed(piece, false); }

void Decompressor::Finish() { Feed({}, true); }

void Decompressor::Emit(std::span<const std::uint8_t> out) {
  produced_ += out.size();
  if (!out.empty() && sink_) sink_(out);
}

void Decompressor::Feed(std::span<const std::uint8_t> piece, bool last) {
  if (stop_ != Stop::Running) return;
  if (zlib_) {
    z_stream& zs = zlib_->stream;
    do {
      // Input over 1 GiB is split so that each part's length fits zlib's 32-bit avail_in; the
      // do-while runs once even for the empty piece that Finish sends.
      const std::span<const std::uint8_t> part = piece.first(std::min(piece.size(), kMaxZlibInput));
      piece = piece.subspan(part.size());
      zs.next_in = const_cast<Bytef*>(part.data());
      zs.avail_in = static_cast<uInt>(part.size());
      while (stop_ == Stop::Running) {
        zs.next_out = zlib_->out.data();
        // The output room is capped at what the limit still allows, so produced_ can reach limit_
        // exactly but never pass it.
        zs.avail_out = static_cast<uInt>(std::min<std::uint64_t>(zlib_->out.size(), limit_ - produced_));
        const uInt room = zs.avail_out;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        Emit(std::span<const std::uint8_t>(zlib_->out).first(room - zs.avail_out));
        if (produced_ == limit_) {
          stop_ = Stop::Limit;
        } else if (rc == Z_STREAM_END) {
          stop_ = Stop::End;
        } else if (rc == Z_BUF_ERROR || (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0)) {
          // Z_BUF_ERROR means no progress was possible, and Z_OK with all input used and room
          // still free means the decoder has emptied itself; a full output buffer instead loops
          // round to drain more.
          break;  // wants more input
        } else if (rc != Z_OK) {
          stop_ = Stop::Corrupt;
          detail_ = zs.msg != nullptr ? zs.msg : "error " + std::to_string(rc);
        }
      }
    } while (stop_ == Stop::Running && !piece.empty());
    // After Finish, a stream that neither ended nor hit the limit had its input run out first.
    if (stop_ == Stop::Running && last) stop_ = Stop::Truncated;
    return;
  }
#ifdef KELO_SWF_LZMA
  if (lzma_) {
    lzma_stream& ls = lzma_->stream;
    ls.next_in = piece.data();
    ls.avail_in = piece.size();
    // Without input the loop runs only when `last` is set, pushing LZMA_FINISH until the decoder
    // ends, fails or reports LZMA_BUF_ERROR, which becomes Truncated.
    while (stop_ == Stop::Running && (ls.avail_in != 0 || last)) {
      ls.next_out = lzma_->out.data();
      ls.avail_out = static_cast<std::size_t>(std::min<std::uint64_t>(lzma_->out.size(), limit_ - produced_));
      const std::size_t room = ls.avail_out;
      const lzma_ret rc = lzma_code(&ls, last ? LZMA_FINISH : LZMA_RUN);
      Emit(std::span<const std::uint8_t>(lzma_->out).first(room - ls.avail_out));
      if (produced_ == limit_) {
        stop_ = Stop::Limit;
      } else if (rc == LZMA_STREAM_END || (rc != LZMA_OK && produced_ == bodyLength_)) {
        // The decoder was told the body's length; once all of it is out, what it finds after it (an end
        // marker split over two pieces, which liblzma may report as an error) ends the stream.
        stop_ = Stop::End;
      } else if (rc == LZMA_MEMLIMIT_ERROR || rc == LZMA_MEM_ERROR) {
        stop_ = Stop::NeedsTooMuchMemory;
      } else if (rc == LZMA_FORMAT_ERROR || rc == LZMA_OPTIONS_ERROR) {
        stop_ = Stop::BadProperties;
      } else if (rc == LZMA_BUF_ERROR) {
        stop_ = Stop::Truncated;
      } else if (rc != LZMA_OK) {
        stop_ = Stop::Corrupt;
      }
      // The error number is recorded only for failures; Limit and End leave detail_ as it was.
      if (stop_ != Stop::Running && stop_ != Stop::Limit && stop_ != Stop::End)
        detail_ = "error " + std::to_string(static_cast<int>(rc));
    }
  }
#endif
}

}  // namespace kelo::swf
