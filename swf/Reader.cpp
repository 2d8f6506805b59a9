/*
 * Turns a movie file into a Movie. ReadMovie checks the signature, the version and the header's
 * length against maxSize. It then either views uncompressed input in place or has Decompress fill
 * movie.owned and point movie.bytes at it. Next it skips the stage rectangle, frame rate and frame
 * count and walks the tag list with ReadTag up to End or the first tag that does not fit,
 * recording firstTag, tagsEnd and hasEnd. Faults a player tolerates are appended to movie.warning
 * through Warn, while refusals come back as a ReadError; AnyTag walks a tag list the same way and
 * descends into sprites.
 */
#include "swf/Reader.h"

#include <algorithm>

#include "swf/Decompressor.h"

namespace kelo::swf {

namespace {

// The room the decompressed movie first gets.
constexpr std::size_t kFirstOutput = 64 * 1024;

// Whole mebibytes, rounded down: 3 * 2^20 + 5 bytes gives "3 MiB".
std::string Mib(std::size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// Why a decompression stopped short of the header's length, as the reader says it, for zlib and LZMA.
struct StopReason {
  Decompressor::Stop stop;
  const char* zlib;
  const char* lzma;
};
// ReasonOf scans these rows in order for the decompressor's stop; a stop with no row falls to a
// generic reason.
constexpr StopReason kStopReasons[] = {
    {Decompressor::Stop::End, "the compressed data ends early", "the compressed data ends early"},
    {Decompressor::Stop::Truncated, "the zlib data is truncated", "the LZMA data is truncated"},
    {Decompressor::Stop::Corrupt, "the zlib data is corrupt", "the LZMA data is corrupt"},
    {Decompressor::Stop::NeedsTooMuchMemory, "", "the LZMA data needs too much memory to decode"},
    {Decompressor::Stop::BadProperties, "", "the LZMA properties are invalid"},
    {Decompressor::Stop::CannotStart, "zlib could not be initialised",
     "the LZMA decoder could not be initialised"},
    {Decompressor::Stop::NoDecoder, "", "this build has no LZMA decoder"},
};

// Takes the zlib column when the compression is Zlib and the LZMA column for any other
// compression.
std::string ReasonOf(const Decompressor& d, Compression compression) {
  for (const StopReason& r : kStopReasons)
    if (r.stop == d.stop()) return compression == Compression::Zlib ? r.zlib : r.lzma;
  return "the compressed data is corrupt";
}

// Appends to the running warning with "; " between entries, so after "a" and then "b" it reads "a;
// b".
void Warn(Movie& movie, const std::string& what) {
  if (!movie.warning.empty()) movie.warning += "; ";
  movie.warning += what;
}

ReadError Malformed(std::string reason) { return {ReadError::Kind::Malformed, std::move(reason)}; }
ReadError TooLarge(std::string reason) { return {ReadError::Kind::TooLarge, std::move(reason)}; }

// Decompresses the body after the header into movie.owned (the header first), at most `limit` bytes. The
// output grows as data arrives rather than trusting the header's length up front, so a small hostile file
// that claims the limit costs only what it really expands to.
std::optional<ReadError> Decompress(std::span<const std::uint8_t> input, const Header& header,
                                    std::size_t limit, Movie& movie) {
  // The body starts right after the file header; ReadMovie has already made sure input holds at
  // least that much.
  std::span<const std::uint8_t> payload = input.subspan(kHeaderSize);
  std::span<const std::uint8_t> properties;
  if (header.compression == Compression::Lzma) {
    // An LZMA file has a longer header: the packed length and the decoder properties come before
    // the stream.
    if (input.size() < kLzmaHeaderSize) return Malformed("the LZMA movie header is truncated");
    // A packed length shorter than what follows the header bounds the stream; a larger one leaves
    // the payload as it is.
    const std::uint32_t packed = ReadU32(input, kLzmaPackedLengthAt);
    properties = input.subspan(kLzmaPropertiesAt, kLzmaPropertiesSize);
    payload = input.subspan(kLzmaHeaderSize);
    if (packed < payload.size()) payload = payload.first(packed);  // the rest is padding
  }
  auto& out = movie.owned;
  // The uncompressed header is copied first, so offsets into movie.bytes match those of an
  // uncompressed file.
  out.assign(input.begin(), input.begin() + kHeaderSize);
  // most equals the header's file length, so no reserve below asks for more than the header
  // claims.
  const std::size_t most = kHeaderSize + limit;
  Decompressor d(header.compression, limit, limit, properties, [&](std::span<const std::uint8_t> piece) {
    const std::size_t need = out.size() + piece.size();  // at most `most`
    // Capacity doubles, taking at least kFirstOutput and at least what this piece needs, capped at
    // most. From empty, a 1000-byte piece reserves 65536 (when most allows it), then 131072 once
    // that fills.
    if (out.capacity() < need)
      out.reserve(std::min(most, std::max({out.capacity() * 2, need, kFirstOutput})));
    out.insert(out.end(), piece.begin(), piece.end());
  });
  d.Add(payload);
  d.Finish();
  // Reaching the limit means the whole length the header gives was produced; any other stop means
  // the stream ended or failed before that.
  if (d.stop() != Decompressor::Stop::Limit) {
    const std::string why = ReasonOf(d, header.compression);
    // A body that yields nothing at all is refused; a partial body is kept and played, with a
    // warning giving how much came out.
    if (d.produced() == 0) return Malformed("the movie cannot be decompressed: " + why);
    Warn(movie, "only " + std::to_string(d.produced()) + " of the " + std::to_string(limit) +
                    " bytes the header gives decompress (" + why + "); the rest is not played");
  }
  // bytes views owned, which is why Movie cannot be copied: reallocating owned would leave the
  // view dangling.
  movie.bytes = out;
  return std::nullopt;
}

}  // namespace

std::optional<Compression> CompressionOf(std::span<const std::uint8_t> bytes) {
  // The second and third bytes are fixed; the first selects the compression by matching
  // SignatureByte of each kind.
  if (bytes.size() < 3 || bytes[1] != 'W' || bytes[2] != 'S') return std::nullopt;
  for (const Compression c : {Compression::None, Compression::Zlib, Compression::Lzma})
    if (bytes[0] == static_cast<std::uint8_t>(SignatureByte(c))) return c;
  return std::nullopt;
}

std::optional<Header> ReadHeader(std::span<const std::uint8_t> bytes) {
  const auto compression = CompressionOf(bytes);
  if (!compression || bytes.size() < kHeaderSize) return std::nullopt;
  // The version is the fourth byte and the file length the 32-bit value at offset 4; for a
  // compressed file, ReadMovie takes that length as the size of the decompressed movie.
  return Header{*compression, bytes[3], ReadU32(bytes, 4)};
}

std::optional<std::string> ReadTag(std::span<const std::uint8_t> bytes, std::size_t at, Tag& tag) {
  if (bytes.size() - at < 2) return "a tag header at offset " + std::to_string(at) + " runs past the end";
  // The code is in the upper ten bits and the length in the lower six: 0x0105 is code 4 with a
  // 5-byte body.
  const unsigned codeAndLength = ReadU16(bytes, at);
  tag.code = static_cast<std::uint16_t>(codeAndLength >> 6);
  tag.start = at;
  std::size_t length = codeAndLength & kLongTagLength;
  tag.body = at + 2;
  // The all-ones short length marks the long form, whose real length follows as 32 bits and moves
  // the body four bytes on.
  if (length == kLongTagLength) {
    if (bytes.size() - tag.body < 4)
      return "a tag header at offset " + std::to_string(at) + " runs past the end";
    length = ReadU32(bytes, tag.body);
    tag.body += 4;
  }
  // Comparing the length with the bytes that remain, instead of adding it to the offset, keeps a
  // 32-bit length near 4 GiB from wrapping the sum.
  if (length > bytes.size() - tag.body)
    return "tag " + std::to_string(tag.code) + " at offset " + std::to_string(at) + " runs past the end";
  tag.end = tag.body + length;
  return std::nullopt;
}

namespace {

bool AnyTagAt(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t end, int depth,
              const std::function<bool(const Tag&, std::span<const std::uint8_t>)>& match) {
  while (at < end) {
    Tag tag;
    // ReadTag gets bytes cut at end, so a tag inside a sprite cannot reach past its sprite's body.
    if (ReadTag(bytes.first(end), at, tag)) return false;  // the player stops at a tag that does not fit
    const auto body = bytes.subspan(tag.body, tag.end - tag.body);
    if (match(tag, body)) return true;
    // A sprite's tag list starts after its kSpriteHeaderSize-byte header. The search descends only
    // into a non-empty list and while depth is below kMaxSpriteDepth, so lists nest at most that
    // many levels under the top one.
    if (tag.code == kTagDefineSprite && depth < kMaxSpriteDepth && body.size() > kSpriteHeaderSize &&
        AnyTagAt(bytes, tag.body + kSpriteHeaderSize, tag.end, depth + 1, match))
      return true;
    // match has already seen the End tag itself; nothing after it in this list is examined.
    if (tag.code == kTagEnd) return false;
    at = tag.end;
  }
  return false;
}

}  // namespace

bool AnyTag(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t end,
            const std::function<bool(const Tag&, std::span<const std::uint8_t>)>& match) {
  return AnyTagAt(bytes, at, end, 0, match);
}

std::optional<ReadError> ReadMovie(std::span<const std::uint8_t> input, std::size_t maxSize, Movie& movie) {
  // Every check up to the header's length runs before anything is copied or decompressed.
  if (input.size() < kHeaderSize) return Malformed("the file is too short to be a movie");
  const auto header = ReadHeader(input);
  if (!header) return Malformed("the file does not start with a movie signature (FWS, CWS or ZWS)");
  if (input.size() > maxSize) return TooLarge("the file is larger than " + Mib(maxSize));
  movie.compression = header->compression;
  movie.version = header->version;
  if (movie.version == 0) return Malformed("the header gives SWF version 0, which players refuse");
  const std::uint32_t fileLength = header->fileLength;
  // At least one byte must follow the header, which keeps the limit handed to Decompress above
  // zero.
  if (fileLength < kHeaderSize + 1) return Malformed("the header gives a file length too short for a movie");
  // A length over the limit is refused at once, before anything is decompressed or copied: a header
  // claiming gigabytes is a decompression bomb or a movie no player shows.
  if (fileLength > maxSize) {
    return TooLarge("the header gives a length of " + std::to_string(fileLength) + " bytes, more than " +
                    Mib(maxSize));
  }
  const std::size_t length = fileLength;

  if (header->compression == Compression::None) {
    // Uncompressed input is viewed in place and cut at the header's length or at the file's end,
    // whichever comes first; the two warnings cover a file longer or shorter than that length.
    movie.bytes = input.first(std::min(length, input.size()));
    if (fileLength < input.size())
      Warn(movie, "the file has " + std::to_string(input.size() - fileLength) +
                      " bytes after the length its header gives; they are not played");
    if (movie.bytes.size() < fileLength)
      Warn(movie, "the file ends " + std::to_string(fileLength - movie.bytes.size()) +
                      " bytes before the length its header gives");
  } else if (auto error = Decompress(input, *header, length - kHeaderSize, movie)) {
    return error;
  }
  if (movie.bytes.size() > maxSize) return TooLarge("the movie is larger than " + Mib(maxSize));

  const auto bytes = movie.bytes;
  // A movie of just the header has no byte for the rectangle's bit count.
  if (bytes.size() == kHeaderSize) return Malformed("the movie header is truncated");
  // The stage rectangle's first five bits give each field's width. A first byte of 0x78 gives 15,
  // so 5 + 4 * 15 = 65 bits, rounded up to 9 bytes, and the tags start at kHeaderSize + 13.
  const std::size_t rectBits = 5 + 4 * std::size_t{static_cast<unsigned>(bytes[kHeaderSize] >> 3)};
  movie.firstTag = kHeaderSize + (rectBits + 7) / 8 + 4;  // stage rectangle, frame rate, frame count
  if (movie.firstTag > bytes.size()) return Malformed("the movie header is truncated");

  std::size_t at = movie.firstTag;
  // The walk only checks that each tag fits, advancing at to each tag's end, so after an
  // unreadable tag tagsEnd is the end of the last whole one.
  while (at < bytes.size()) {
    Tag tag;
    if (auto error = ReadTag(bytes, at, tag)) {
      Warn(movie, *error + "; the movie ends before it");
      break;
    }
    at = tag.end;
    if (tag.code == kTagEnd) {
      movie.hasEnd = true;
      break;  // players stop at End; anything after it is dropped
    }
  }
  movie.tagsEnd = at;
  // When ReadTag failed, the loop has already warned and at stops short of the end, so only a list
  // that runs out cleanly without End gets this warning.
  if (!movie.hasEnd && at == bytes.size()) Warn(movie, "the movie has no End tag");
  return std::nullopt;
}

}  // namespace kelo::swf
