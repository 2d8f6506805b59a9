// The SWF library itself: the header, the decompressor's limits and stops, the tag walk into sprites, the
// AVM1 assembler's encoding and the writer's bit fields. The rewriter's, the writer's and kelo-pack's
// tests read and write through it as well.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "swf/Avm1.h"
#include "swf/Decompressor.h"
#include "swf/Reader.h"
#include "swf/Writer.h"
#include "tests/swf/SwfTestSupport.h"

namespace kelo::swf {
namespace {

using swftest::Bytes;

// An 8-byte file header only, with no stage rectangle after it; the length goes into bytes 4 to 7
// through AppendU32.
Bytes Header(const char* signature, int version, std::uint32_t length) {
  Bytes b(signature, signature + 3);
  b.push_back(static_cast<std::uint8_t>(version));
  AppendU32(b, length);
  return b;
}

// A small movie of a few tags, uncompressed.
Bytes SmallMovie(int version = 8) {
  // A background colour with a 3-byte body, one frame, then End.
  return swftest::BuildFws(version, {swftest::MakeTag(kTagSetBackgroundColor, {1, 2, 3}),
                                     swftest::MakeTag(kTagShowFrame), swftest::MakeTag(kTagEnd)});
}

TEST(SwfFormat, HeaderSignatures) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<Compression> compression;  // nothing: no header
  };
  const Case cases[] = {
      {"FWS", Header("FWS", 8, 100), Compression::None},
      {"CWS", Header("CWS", 10, 100), Compression::Zlib},
      {"ZWS", Header("ZWS", 13, 100), Compression::Lzma},
      {"lower case", Header("fws", 8, 100), std::nullopt},
      {"other letter", Header("GWS", 8, 100), std::nullopt},
      {"FWT", Header("FWT", 8, 100), std::nullopt},
      {"seven bytes", Bytes{'F', 'W', 'S', 8, 100, 0, 0}, std::nullopt},
      {"empty", Bytes{}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto header = ReadHeader(c.bytes);
    // Lower case, another first letter or a wrong third letter are refused, as is anything shorter
    // than eight bytes.
    ASSERT_EQ(header.has_value(), c.compression.has_value()) << c.name;
    if (!header) continue;
    EXPECT_EQ(header->compression, *c.compression) << c.name;
    EXPECT_EQ(header->version, c.bytes[3]) << c.name;
    EXPECT_EQ(header->fileLength, 100u) << c.name;
    // SignatureByte turns the compression back into the first letter of the signature it was read
    // from.
    EXPECT_EQ(static_cast<std::uint8_t>(SignatureByte(header->compression)), c.bytes[0]) << c.name;
  }
  // Three bytes name the compression without a whole header.
  EXPECT_EQ(CompressionOf(Bytes{'Z', 'W', 'S'}), Compression::Lzma);
  EXPECT_EQ(CompressionOf(Bytes{'Z', 'W'}), std::nullopt);
}

TEST(SwfFormat, ReadMovieRefusesTruncatedAndOversizedHeaders) {
  // 1 MiB, or 1048576 bytes, the limit the refusal messages name.
  constexpr std::size_t kLimit = std::size_t{1} << 20;
  const Bytes movie = SmallMovie();
  const Bytes cws = swftest::ToCws(movie);
  // Overwrites the length field, low byte first: 0xFFFFFFFF sets bytes 4 to 7 to 0xFF.
  auto withLength = [](Bytes b, std::uint32_t length) {
    for (std::size_t i = 0; i < 4; ++i) b[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    return b;
  };
  // Zero bytes are added until the file is one past the limit, so that the file's size refuses it,
  // not its header.
  Bytes huge = movie;
  huge.resize(kLimit + 1);
  struct Case {
    const char* name;
    Bytes bytes;
    ReadError::Kind kind;
    std::string reason;
  };
  // A length of 8 is refused because it covers the header alone. A length of 100 over 8 or 10
  // bytes shows the truncation, and the movie cut at 10 bytes stops inside the stage rectangle.
  const Case cases[] = {
      {"no bytes", {}, ReadError::Kind::Malformed, "the file is too short to be a movie"},
      {"seven bytes", Bytes(movie.begin(), movie.begin() + 7), ReadError::Kind::Malformed,
       "the file is too short to be a movie"},
      {"no signature", Header("ABC", 8, 100), ReadError::Kind::Malformed,
       "the file does not start with a movie signature (FWS, CWS or ZWS)"},
      {"version 0", Header("FWS", 0, 100), ReadError::Kind::Malformed,
       "the header gives SWF version 0, which players refuse"},
      {"length of the header alone", Header("FWS", 8, 8), ReadError::Kind::Malformed,
       "the header gives a file length too short for a movie"},
      {"header only", Header("FWS", 8, 100), ReadError::Kind::Malformed, "the movie header is truncated"},
      {"stage rectangle cut", Bytes(movie.begin(), movie.begin() + 10), ReadError::Kind::Malformed,
       "the movie header is truncated"},
      {"ZWS header cut", Header("ZWS", 13, 100), ReadError::Kind::Malformed,
       "the LZMA movie header is truncated"},
      {"CWS without a body", Header("CWS", 8, 100), ReadError::Kind::Malformed,
       "the movie cannot be decompressed: the zlib data is truncated"},
      // Refused from the header alone: nothing of the body is decompressed.
      {"CWS claiming 4 GiB", withLength(cws, 0xFFFFFFFFu), ReadError::Kind::TooLarge,
       "the header gives a length of 4294967295 bytes, more than 1 MiB"},
      {"FWS claiming one byte more than the limit", withLength(movie, kLimit + 1), ReadError::Kind::TooLarge,
       "the header gives a length of 1048577 bytes, more than 1 MiB"},
      {"file over the limit", huge, ReadError::Kind::TooLarge, "the file is larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    Movie read;
    const auto error = ReadMovie(c.bytes, kLimit, read);
    ASSERT_TRUE(error.has_value()) << c.name;
    EXPECT_EQ(error->kind, c.kind) << c.name;
    EXPECT_EQ(error->reason, c.reason) << c.name;
  }
  // The limit itself is a movie's length.
  Movie atLimit;
  // The header's length is set to the movie's true size and the limit to that same size: a movie
  // exactly at the limit is read, so the limit is inclusive.
  const Bytes exact = withLength(movie, static_cast<std::uint32_t>(movie.size()));
  // ReadMovie gives an error only on failure; none means the movie was read into atLimit.
  EXPECT_FALSE(ReadMovie(exact, exact.size(), atLimit).has_value());
}

TEST(SwfFormat, ReadMovieGivesTheTagsAsThePlayerReadsThem) {
  const Bytes movie = SmallMovie();
  // The same movie uncompressed, zlib-compressed and LZMA-compressed must read the same.
  for (const Bytes& input : {movie, swftest::ToCws(movie), swftest::ToZws(movie)}) {
    Movie read;
    ASSERT_FALSE(ReadMovie(input, std::size_t{1} << 20, read).has_value());
    // read.bytes holds the movie uncompressed. The three signature bytes are left out of the
    // comparison, since each input has its own.
    EXPECT_EQ(Bytes(read.bytes.begin() + 3, read.bytes.end()), Bytes(movie.begin() + 3, movie.end()));
    EXPECT_EQ(read.version, 8);
    EXPECT_TRUE(read.hasEnd);
    // tagsEnd is the offset just past the End tag, here the size of the whole movie.
    EXPECT_EQ(read.tagsEnd, movie.size());
    EXPECT_TRUE(read.warning.empty()) << read.warning;
    Tag first;
    // firstTag is the offset of the first tag; its body is the 3 colour bytes.
    ASSERT_FALSE(ReadTag(read.bytes, read.firstTag, first).has_value());
    EXPECT_EQ(first.code, kTagSetBackgroundColor);
    EXPECT_EQ(first.end - first.body, 3u);
  }
}

// Runs a decompressor over `body` fed in pieces of `piece` bytes; gives what came out.
Bytes Decompress(Decompressor& d, std::span<const std::uint8_t> body, std::size_t piece, Bytes& out) {
  // The last piece is whatever remains, so any body length works; Finish comes only after every
  // byte has been added.
  for (std::size_t at = 0; at < body.size(); at += piece)
    d.Add(body.subspan(at, std::min(piece, body.size() - at)));
  d.Finish();
  // out is filled by the decompressor's output callback, which the caller bound to it.
  return out;
}

TEST(SwfFormat, DecompressorStopsAtItsLimitAndSaysWhy) {
  const Bytes movie = swftest::BuildFws(8, {swftest::MakeTag(kTagDoAction, Bytes(5000, 0x07))});
  // The uncompressed length after the header, the amount the decompressor should produce.
  const std::uint64_t body = movie.size() - kHeaderSize;
  const Bytes expected(movie.begin() + kHeaderSize, movie.end());
  const Bytes cws = swftest::ToCws(movie);
  const Bytes zws = swftest::ToZws(movie);
  const std::span<const std::uint8_t> zlibBody = std::span(cws).subspan(kHeaderSize);
  const std::span<const std::uint8_t> lzmaBody = std::span(zws).subspan(kLzmaHeaderSize);
  // The LZMA properties are taken out of the ZWS header and given to the decompressor apart from
  // the body.
  const std::span<const std::uint8_t> props = std::span(zws).subspan(kLzmaPropertiesAt, kLzmaPropertiesSize);
  using Stop = Decompressor::Stop;
  struct Case {
    const char* name;
    Compression compression;
    std::span<const std::uint8_t> input;
    std::uint64_t limit;
    Stop stop;
    std::uint64_t produced;
  };
  // Limit means the output reached the limit, even when the limit equals the body length. End
  // needs a limit above the body, so that the stream ends first. Truncated comes from input that
  // stops mid-stream, where how much was produced is not checked.
  const Case cases[] = {
      {"zlib, whole", Compression::Zlib, zlibBody, body, Stop::Limit, body},
      {"zlib, one byte past the body", Compression::Zlib, zlibBody, body + 1, Stop::End, body},
      {"zlib, cut at 100 bytes", Compression::Zlib, zlibBody, 100, Stop::Limit, 100},
      {"zlib, input cut in half", Compression::Zlib, zlibBody.first(zlibBody.size() / 2), body,
       Stop::Truncated, 0},
      {"LZMA, whole", Compression::Lzma, lzmaBody, body, Stop::Limit, body},
      {"LZMA, one byte past the body", Compression::Lzma, lzmaBody, body + 1, Stop::End, body},
      {"LZMA, input cut in half", Compression::Lzma, lzmaBody.first(lzmaBody.size() / 2), body,
       Stop::Truncated, 0},
  };
  for (const auto& c : cases) {
    // Whole, and one byte at a time: the output is the same.
    for (const std::size_t piece : {c.input.size() + 1, std::size_t{1}}) {
      Bytes out;
      Decompressor d(c.compression, body, c.limit, props,
                     [&](std::span<const std::uint8_t> p) { out.insert(out.end(), p.begin(), p.end()); });
      Decompress(d, c.input, piece, out);
      EXPECT_EQ(d.stop(), c.stop) << c.name << ", pieces of " << piece;
      // A produced value of 0 in the table means "not checked"; it is used only for the truncated
      // cases.
      if (c.produced != 0) {
        EXPECT_EQ(d.produced(), c.produced) << c.name;
      }
      EXPECT_EQ(out.size(), d.produced()) << c.name;
      EXPECT_LE(d.produced(), c.limit) << c.name;
      // Whatever came out must be the start of the true body, even when the decompressor stopped
      // early.
      EXPECT_TRUE(std::equal(out.begin(), out.end(), expected.begin())) << c.name << ", pieces of " << piece;
    }
  }
}

TEST(SwfFormat, DecompressorRefusesDamagedStreams) {
  const Bytes movie = SmallMovie();
  Bytes corrupt = swftest::ToCws(movie);
  corrupt[kHeaderSize] = 0xFF;  // not a zlib header
  using Stop = Decompressor::Stop;
  {
    // No output callback is given: nothing is expected to come out of a stream that is damaged
    // from its first byte.
    Decompressor d(Compression::Zlib, 100, 100, {}, nullptr);
    d.Add(std::span(corrupt).subspan(kHeaderSize));
    d.Finish();
    EXPECT_EQ(d.stop(), Stop::Corrupt);
    EXPECT_FALSE(d.detail().empty());
  }
  // The LZMA cases need an LZMA decoder in the build; without one the test ends here.
  if (!CanDecodeLzma()) return;
  struct Case {
    const char* name;
    Bytes properties;
    Stop stop;
  };
  const Case cases[] = {
      // lc=3, lp=0, pb=2 and a dictionary of 1 GiB: more memory than the decoder may take.
      {"1 GiB dictionary", {0x5D, 0x00, 0x00, 0x00, 0x40}, Stop::NeedsTooMuchMemory},
      // The first byte packs lc, lp and pb; 225 and more are none.
      {"invalid lc/lp/pb", {0xE1, 0x00, 0x00, 0x01, 0x00}, Stop::BadProperties},
  };
  for (const auto& c : cases) {
    Decompressor d(Compression::Lzma, 100, 100, c.properties, nullptr);
    // Any body will do: the stop comes from the properties, and nothing is produced.
    d.Add(Bytes(64, 0));
    d.Finish();
    EXPECT_EQ(d.stop(), c.stop) << c.name;
    EXPECT_EQ(d.produced(), 0u) << c.name;
  }
}

// A sprite holding `tags`.
swftest::Tag Sprite(const std::vector<swftest::Tag>& tags) {
  Bytes body{1, 0, 1, 0};  // id, frame count
  for (const auto& t : tags) AppendTag(body, t.code, t.body);
  return swftest::MakeTag(kTagDefineSprite, body);
}

TEST(SwfFormat, AnyTagLooksIntoSpritesFourLevelsDeep) {
  // Depth 0 is a StartSound tag at the top level; each further level wraps the tag in a sprite
  // closed by its own End.
  auto nested = [](int depth) {
    swftest::Tag tag = swftest::MakeTag(kTagStartSound, {1, 0, 0});
    for (int i = 0; i < depth; ++i) tag = Sprite({tag, swftest::MakeTag(kTagEnd)});
    return tag;
  };
  auto found = [](const Bytes& movie) {
    Movie read;
    // A movie that fails to read counts as not found.
    if (ReadMovie(movie, std::size_t{1} << 20, read)) return false;
    return AnyTag(read.bytes, read.firstTag, read.tagsEnd,
                  [](const Tag& tag, std::span<const std::uint8_t>) { return tag.code == kTagStartSound; });
  };
  // The tag is found at every depth up to kMaxSpriteDepth, but not one level deeper.
  for (int depth = 0; depth <= kMaxSpriteDepth; ++depth)
    EXPECT_TRUE(found(swftest::BuildFws(8, {nested(depth), swftest::MakeTag(kTagEnd)}))) << depth;
  EXPECT_FALSE(found(swftest::BuildFws(8, {nested(kMaxSpriteDepth + 1), swftest::MakeTag(kTagEnd)})));
  // A sprite's tags end at its End; the movie's go on after the sprite.
  EXPECT_FALSE(found(
      swftest::BuildFws(8, {Sprite({swftest::MakeTag(kTagEnd), swftest::MakeTag(kTagStartSound, {1, 0, 0})}),
                            swftest::MakeTag(kTagEnd)})));
  EXPECT_TRUE(
      found(swftest::BuildFws(8, {Sprite({swftest::MakeTag(kTagEnd)}),
                                  swftest::MakeTag(kTagStartSound, {1, 0, 0}), swftest::MakeTag(kTagEnd)})));
}

TEST(SwfFormat, Avm1EncodesEachRecord) {
  using A = Avm1<>;
  struct Case {
    const char* name;
    std::function<void(A&)> code;
    Bytes bytes;
  };
  // Actions from 0x80 up carry a two-byte length, low byte first, before their payload, as the raw
  // case shows; stop, play and end are a single byte each. A pushed string ends in NUL, and a
  // function's body follows its record rather than being counted in the record's length.
  const Case cases[] = {
      {"push string", [](A& a) { a.PushString("ab"); }, {0x96, 4, 0, 0, 'a', 'b', 0}},
      {"push -2", [](A& a) { a.PushInt(-2); }, {0x96, 5, 0, 7, 0xFE, 0xFF, 0xFF, 0xFF}},
      {"push true", [](A& a) { a.PushBool(true); }, {0x96, 2, 0, 5, 1}},
      {"push null", [](A& a) { a.PushNull(); }, {0x96, 1, 0, 2}},
      {"stop, play, end", [](A& a) { a.Stop().Play().End(); }, {0x07, 0x06, 0x00}},
      {"gotoFrame 258", [](A& a) { a.GotoFrame(258); }, {0x81, 2, 0, 2, 1}},
      {"getURL", [](A& a) { a.GetUrl("u", "t"); }, {0x83, 4, 0, 'u', 0, 't', 0}},
      {"getURL2", [](A& a) { a.GetUrl2(); }, {0x9A, 1, 0, 0}},
      {"if", [](A& a) { a.If(0x1234); }, {0x9D, 2, 0, 0x34, 0x12}},
      {"jump", [](A& a) { a.Jump(3); }, {0x99, 2, 0, 3, 0}},
      {"function (x) { stop }",
       [](A& a) { a.DefineFunction({"x"}, [](A& f) { f.Stop(); }); },
       {0x9B, 7, 0, 0, 1, 0, 'x', 0, 1, 0, 0x07}},
      {"fscommand",
       [](A& a) { a.FsCommand("E", "1"); },
       {0x83, 14, 0, 'F', 'S', 'C', 'o', 'm', 'm', 'a', 'n', 'd', ':', 'E', 0, '1', 0}},
      {"raw", [](A& a) { a.Raw(0x99, {0xFB, 0xFF}); }, {0x99, 2, 0, 0xFB, 0xFF}},
  };
  for (const auto& c : cases) {
    A a;
    c.code(a);
    EXPECT_EQ(a.Bytes(), c.bytes) << c.name;
  }
  // Each is refused with std::invalid_argument: a payload too big for the two-byte length, a
  // branch beyond a signed 16-bit offset, a payload on an action below 0x80, a NUL inside a
  // string, and non-ASCII text for a version below 6.
  const std::pair<const char*, std::function<void()>> refused[] = {
      {"a record over 65535 bytes", [] { A().PushString(std::string(0x10000, 'a')); }},
      {"a branch over 32767 bytes", [] { A().Jump(0x8000); }},
      {"a payload below 0x80", [] { A().Raw(0x07, {1}); }},
      {"NUL", [] { A().GetUrl(std::string("a\0b", 3), ""); }},
      {"non-ASCII before SWF 6", [] { A(5).DefineFunction({"д"}, [](A&) {}); }},
  };
  for (const auto& [name, run] : refused) EXPECT_THROW(run(), std::invalid_argument) << name;
  // From version 6 on, the same non-ASCII text is accepted.
  EXPECT_NO_THROW(A(6).PushString("д"));
}

TEST(SwfFormat, WriterBitFieldsAndTagHeaders) {
  // The stage rectangle of a 550 x 400 movie, as every authoring tool writes it.
  ByteWriter stage;
  // Coordinates are in twips, 20 to the pixel: 550 x 400 pixels is 11000 x 8000.
  stage.Rect(0, 11000, 0, 8000);
  EXPECT_EQ(stage.Out(), (Bytes{0x78, 0x00, 0x05, 0x5F, 0x00, 0x00, 0x0F, 0xA0, 0x00}));
  ByteWriter matrix;
  matrix.TranslateMatrix(0, 0);
  // A zero translation with nothing else packs into one byte.
  EXPECT_EQ(matrix.Out(), Bytes{0x00});
  // The sign bit counts, which is why 1 needs two bits while -1 needs one.
  EXPECT_EQ(SignedBits(0), 1);
  EXPECT_EQ(SignedBits(-1), 1);
  EXPECT_EQ(SignedBits(1), 2);
  EXPECT_EQ(SignedBits(-32768), 16);

  struct Case {
    std::size_t length;
    bool longForm;
    Bytes header;
  };
  // The short form fits lengths up to 62. A length of 63 or more, or longForm, writes the marker
  // 0x3F in the length bits and a four-byte length after it.
  const Case cases[] = {
      {0, false, {0x00, 0x03}},
      {62, false, {0x3E, 0x03}},
      {63, false, {0x3F, 0x03, 63, 0, 0, 0}},
      {1, true, {0x3F, 0x03, 1, 0, 0, 0}},
      {0x12345, false, {0x3F, 0x03, 0x45, 0x23, 0x01, 0}},
  };
  for (const auto& c : cases) {
    Bytes out;
    AppendTagHeader(out, kTagDoAction, c.length, c.longForm);
    EXPECT_EQ(out, c.header) << c.length;
  }
  Bytes file;
  // Version 10 and length 0 for now; the file is padded to 20 bytes, and SetFileLength then writes
  // 20 into bytes 4 to 7.
  AppendFileHeader(file, Compression::Zlib, 10, 0);
  file.resize(20);
  SetFileLength(file);
  EXPECT_EQ(file, (Bytes{'C', 'W', 'S', 10, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace kelo::swf
