// Reads a movie as the players read it: the header, the body decompressed within a size limit, and the
// tags, with what a player tolerates in a faulty file said in a warning rather than refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "swf/Format.h"

namespace kelo::swf {

struct Tag {
  std::uint16_t code = 0;
  std::size_t start = 0;  // offset of the tag header
  std::size_t body = 0;   // offset of the tag body
  std::size_t end = 0;    // one past the body
};

// Reads the tag at offset `at` of `bytes`, or says (in English) why it cannot: its header or body runs
// past the end.
[[nodiscard]] std::optional<std::string> ReadTag(std::span<const std::uint8_t> bytes, std::size_t at,
                                                 Tag& tag);

// How deep AnyTag follows sprites into sprites.
inline constexpr int kMaxSpriteDepth = 4;

// Whether `match` holds for one of the tags in bytes[at, end) (a movie's or a sprite's tag list), or one
// inside a sprite among them (to kMaxSpriteDepth levels). Each list ends at its End tag or before its first
// tag that does not fit, as in a player. `match` gets the tag and its body.
[[nodiscard]] bool AnyTag(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t end,
                          const std::function<bool(const Tag&, std::span<const std::uint8_t>)>& match);

// A movie as a player reads it.
struct Movie {
  Movie() = default;
  Movie(const Movie&) = delete;  // `bytes` may point into `owned`
  Movie& operator=(const Movie&) = delete;

  std::vector<std::uint8_t> owned;      // the decompressed movie (empty for FWS input, read in place)
  std::span<const std::uint8_t> bytes;  // header and tags, uncompressed, as far as the player reads them
  Compression compression = Compression::None;
  int version = 0;
  std::size_t firstTag = 0;  // after the stage rectangle, frame rate and frame count
  std::size_t tagsEnd = 0;   // the end of the End tag, or of the last whole tag when there is none
  bool hasEnd = false;
  // What the player tolerates in this file, in English ("; " between two); empty when it is well formed.
  std::string warning;
};

struct ReadError {
  enum class Kind { Malformed, TooLarge };
  Kind kind = Kind::Malformed;
  std::string reason;  // English
};

// Reads `input` as the web player does: the header's length bounds what is read, a file or a compressed
// stream that ends before it gives what there is (with a warning), and the tag list ends at End or before
// the first tag that does not fit. Refused: no movie signature, a header that cannot be read (also when
// nothing of a compressed body decompresses), SWF version 0 (Malformed); a file, a header's length or a
// decompressed movie larger than `maxSize`, refused before anything is decompressed where the header says
// so (TooLarge). `movie.bytes` points into `input` for an uncompressed movie.
[[nodiscard]] std::optional<ReadError> ReadMovie(std::span<const std::uint8_t> input, std::size_t maxSize,
                                                 Movie& movie);

}  // namespace kelo::swf
