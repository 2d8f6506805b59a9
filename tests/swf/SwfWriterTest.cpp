/*
 * Exercises SwfWriter by writing movies and reading them back with the SwfTestSupport readers.
 * Local helpers parse DefineEditText, DefineFont2, DefineShape3, DefineButton2 and PlaceObject2
 * bodies, and a bit-level ADPCM decoder rebuilds sound samples. Most tests parse Write() output
 * with ParseFws, select tags by code and compare fields in twips, where 20 twips make one pixel.
 * The helpers check with EXPECT so that a mismatch is recorded while reading continues, and
 * BitReader throws when a body is shorter than expected.
 */
#include "tools/swf/SwfWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "framework/Text.h"
#include "tests/swf/SwfTestSupport.h"

namespace kelo {
namespace {

using swftest::BitReader;
using swftest::Bytes;

// Tag codes as they appear in the parsed stream; the expectations below compare against them.
constexpr std::uint16_t kEnd = 0, kShowFrame = 1, kSetBackgroundColor = 9, kDoAction = 12, kPlaceObject2 = 26,
                        kDefineShape3 = 32, kDefineButton2 = 34, kDefineEditText = 37, kDefineFont2 = 48,
                        kFileAttributes = 69;

struct Rect {
  std::int32_t xMin, xMax, yMin, yMax;
};

// A RECT is bit-packed and padded to a byte, hence the alignment on both sides.
Rect ReadRect(BitReader& r) {
  r.Align();
  const int n = static_cast<int>(r.U(5));
  Rect rect{r.S(n), r.S(n), r.S(n), r.S(n)};
  r.Align();
  return rect;
}

// Reads a MATRIX and returns its translation; scale and rotation must be absent.
std::pair<std::int32_t, std::int32_t> ReadTranslate(BitReader& r) {
  // Scale and rotation flags must both be 0, leaving a 5-bit width and two signed translate
  // values.
  r.Align();
  EXPECT_EQ(r.U(1), 0u) << "scale";
  EXPECT_EQ(r.U(1), 0u) << "rotation";
  const int n = static_cast<int>(r.U(5));
  const std::int32_t x = r.S(n), y = r.S(n);
  r.Align();
  return {x, y};
}

struct EditText {
  std::uint16_t id = 0;
  Rect bounds{};
  std::uint8_t flags1 = 0, flags2 = 0;
  std::uint16_t fontId = 0, height = 0;
  std::uint32_t color = 0;  // RGBA
  std::uint8_t align = 0;
  std::string variable, text;
};

EditText ReadEditText(const Bytes& body) {
  BitReader r(body);
  EditText t;
  t.id = r.U16();
  t.bounds = ReadRect(r);
  t.flags1 = r.U8();
  t.flags2 = r.U8();
  // The remaining fields are read only when their flag is set: flags1 0x04 for colour, 0x02 for
  // max length (skipped), 0x80 for initial text, and flags2 0x20 for layout.
  EXPECT_TRUE(t.flags1 & 0x01) << "device font expected";
  t.fontId = r.U16();
  t.height = r.U16();
  if (t.flags1 & 0x04) {
    t.color = r.U16();
    // The colour bytes are R, G, B, A, but U16 reads them as G<<8 | R, so the swap puts R on top.
    // For example, bytes 01 02 03 FF give 0x010203FF.
    t.color = (t.color & 0xFF) << 24 | (t.color >> 8) << 16;
    t.color |= std::uint32_t{r.U8()} << 8;
    t.color |= r.U8();
  }
  if (t.flags1 & 0x02) r.U16();
  if (t.flags2 & 0x20) {
    t.align = r.U8();
    // The layout block holds the alignment byte and then four 16-bit values that are skipped.
    for (int i = 0; i < 4; ++i) r.U16();
  }
  t.variable = r.Str();
  if (t.flags1 & 0x80) t.text = r.Str();
  // Requiring every byte to be consumed catches a field written without its flag, or the reverse.
  EXPECT_EQ(r.Offset(), body.size()) << "DefineEditText has bytes left";
  return t;
}

struct Font {
  std::uint8_t flags = 0;
  std::string name;
};

Font ReadFont(const Bytes& body) {
  BitReader r(body);
  r.U16();
  Font f;
  f.flags = r.U8();
  r.U8();  // language
  // The font name is length-prefixed rather than zero-terminated, and a device font must have no
  // glyphs.
  const unsigned length = r.U8();
  for (unsigned i = 0; i < length; ++i) f.name.push_back(static_cast<char>(r.U8()));
  EXPECT_EQ(r.U16(), 0u) << "glyph count";
  EXPECT_EQ(r.U16(), 0u) << "code table offset";
  EXPECT_EQ(r.Offset(), body.size());
  return f;
}

struct Shape {
  Rect bounds{};
  std::uint32_t fill = 0;  // RGBA
  std::int32_t width = 0, height = 0;
  int edges = 0;
};

// Reads a one-fill rectangle shape: checks it starts at the origin and closes, and returns its extent.
Shape ReadRectangleShape(const Bytes& body) {
  BitReader r(body);
  r.U16();
  Shape s;
  s.bounds = ReadRect(r);
  EXPECT_EQ(r.U8(), 1u) << "fill styles";
  EXPECT_EQ(r.U8(), 0u) << "solid fill";
  // The fill is built big-endian, so 0xAABBCC80 matches the byte order R, G, B, A.
  for (int i = 0; i < 4; ++i) s.fill = s.fill << 8 | r.U8();
  const unsigned lines = r.U8();
  // Each line style is a 16-bit width and four colour bytes, all skipped.
  for (unsigned i = 0; i < lines; ++i) {
    r.U16();
    for (int j = 0; j < 4; ++j) r.U8();
  }
  // These widths size the fill and line style indices in later style-change records.
  const int fillBits = static_cast<int>(r.U(4)), lineBits = static_cast<int>(r.U(4));
  std::int32_t x = 0, y = 0, xMax = 0, yMax = 0;
  int edges = 0;
  while (true) {
    if (r.U(1) == 0) {  // style change or end
      const std::uint32_t flags = r.U(5);
      // A zero flag set is the end record. Flag 0x01 is an absolute move, 0x02 is fill 0, 0x04 is
      // fill 1 (which must be 1) and 0x08 is the line.
      if (flags == 0) break;
      EXPECT_EQ(flags & 0x10, 0u) << "new styles";
      if (flags & 0x01) {
        const int n = static_cast<int>(r.U(5));
        x = r.S(n);
        y = r.S(n);
      }
      if (flags & 0x02) r.U(fillBits);
      if (flags & 0x04) {
        EXPECT_EQ(r.U(fillBits), 1u) << "fill style 1";
      }
      if (flags & 0x08) r.U(lineBits);
      continue;
    }
    EXPECT_EQ(r.U(1), 1u) << "straight edges only";
    // An edge's delta width is stored minus 2. A general line carries both deltas, otherwise a
    // vertical flag selects y or x. Since the rectangle starts at the origin, the largest x and y
    // reached give its width and height.
    const int n = static_cast<int>(r.U(4)) + 2;
    if (r.U(1)) {
      x += r.S(n);
      y += r.S(n);
    } else if (r.U(1)) {
      y += r.S(n);
    } else {
      x += r.S(n);
    }
    xMax = std::max(xMax, x);
    yMax = std::max(yMax, y);
    ++edges;
  }
  // The end record may stop mid-byte, and the body ends on the padded byte.
  r.Align();
  EXPECT_EQ(r.Offset(), body.size());
  EXPECT_GE(edges, 4);
  EXPECT_EQ(x, 0) << "the outline closes";
  EXPECT_EQ(y, 0) << "the outline closes";
  s.width = xMax;
  s.height = yMax;
  s.edges = edges;
  return s;
}

struct ButtonRecord {
  std::uint8_t states;
  std::uint16_t id, depth;
  std::int32_t x, y;
};

struct Button {
  std::vector<ButtonRecord> records;
  std::uint16_t condition = 0;
  std::string script;
};

Button ReadButton(const Bytes& body) {
  BitReader r(body);
  r.U16();
  EXPECT_EQ(r.U8(), 0u) << "menu flag";
  // ActionOffset counts from the start of its own field, so that field's position is kept for the
  // check below.
  const std::size_t offsetField = r.Offset();
  const std::size_t actionOffset = r.U16();
  Button b;
  while (true) {
    const std::uint8_t states = r.U8();
    // A zero state byte ends the character records.
    if (states == 0) break;
    ButtonRecord rec{states, r.U16(), r.U16(), 0, 0};
    std::tie(rec.x, rec.y) = ReadTranslate(r);
    EXPECT_EQ(r.U8(), 0u) << "colour transform without terms";
    b.records.push_back(rec);
  }
  EXPECT_EQ(offsetField + actionOffset, r.Offset()) << "ActionOffset";
  // A next-condition offset of 0 means this is the last and only condition; its actions run to the
  // end of the body.
  EXPECT_EQ(r.U16(), 0u) << "one condition";
  b.condition = r.U16();
  b.script = swftest::DecompileAvm1(std::span(body).subspan(r.Offset()));
  return b;
}

struct Place {
  std::uint16_t depth, id;
  std::int32_t x, y;
};

Place ReadPlace(const Bytes& body) {
  BitReader r(body);
  // Only the move, character and matrix fields may be present, with the depth before the character
  // id.
  EXPECT_EQ(r.U8(), 0x06u) << "character and matrix";
  Place p{r.U16(), r.U16(), 0, 0};
  std::tie(p.x, p.y) = ReadTranslate(r);
  EXPECT_EQ(r.Offset(), body.size());
  return p;
}

SwfMovie TwoFrameMovie(int version) {
  // Cyrillic text and labels are used only from version 6, because SWF 5 movies reject them.
  const bool russian = version >= 6;
  SwfMovie movie(800, 600, 24, version);
  movie.SetBackground({0x10, 0x20, 0x30});
  movie.AddRectangle({10, 20, 300, 40.5}, {0xAA, 0xBB, 0xCC, 0x80});
  movie.AddText({.box = {40, 200, 720, 120},
                 .text = russian ? "Привет, мир" : "Hello",
                 .variable = "delphivartext",
                 .style = {.size = 36, .color = {1, 2, 3}, .align = SwfAlign::Center}});
  movie.AddButton({.box = {600, 520, 160, 48}, .label = russian ? "Далее" : "Next", .command = "NextBtn"});
  movie.AddActions(Avm1Code(version).Stop());
  movie.ShowFrame();
  movie.AddActions(Avm1Code(version).Set("versiontext", "1.0").FsCommand("Exit", "now"));
  return movie;
}

TEST(SwfWriter, WritesTheTagStreamOfEveryVersion) {
  // Every valid version from 1 to 255 is written, parsed and checked against the same tag order.
  for (int version = 1; version <= 255; ++version) {
    SCOPED_TRACE(version);
    const auto swf = swftest::ParseFws(TwoFrameMovie(version).Write());
    EXPECT_EQ(swf.version, version);
    EXPECT_EQ(swf.stageXMin, 0);
    EXPECT_EQ(swf.stageXMax, 800 * 20);
    EXPECT_EQ(swf.stageYMax, 600 * 20);
    // 24 fps in 8.8 fixed point is 24 * 256.
    EXPECT_EQ(swf.frameRate, 24 * 256);
    EXPECT_EQ(swf.frameCount, 2);

    std::vector<std::uint16_t> codes;
    for (const auto& t : swf.tags) codes.push_back(t.code);
    // The rectangle gives a shape and a place, and the text a font, a field and a place. The
    // button gives three state shapes, a bold font, a label field, the button and a place, and
    // then the frames' actions follow.
    std::vector<std::uint16_t> expected = {kSetBackgroundColor, kDefineShape3,  kPlaceObject2, kDefineFont2,
                                           kDefineEditText,     kPlaceObject2,  kDefineShape3, kDefineShape3,
                                           kDefineShape3,
                                           kDefineFont2,  // the bold label font
                                           kDefineEditText,     kDefineButton2, kPlaceObject2, kDoAction,
                                           kShowFrame,          kDoAction,      kShowFrame,    kEnd};
    // Only version 8 and later begin with FileAttributes.
    if (version >= 8) expected.insert(expected.begin(), kFileAttributes);
    EXPECT_EQ(codes, expected);
  }
}

TEST(SwfWriter, TagBodiesReadBack) {
  const auto swf = swftest::ParseFws(TwoFrameMovie(8).Write());
  std::map<std::uint16_t, std::vector<const Bytes*>> byCode;
  // Bodies are kept in stream order per code, so index 0 is the first tag of that code.
  for (const auto& t : swf.tags) byCode[t.code].push_back(&t.body);

  EXPECT_EQ(*byCode[kFileAttributes][0], (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(*byCode[kSetBackgroundColor][0], (Bytes{0x10, 0x20, 0x30}));

  const Shape background = ReadRectangleShape(*byCode[kDefineShape3][0]);
  EXPECT_EQ(background.fill, 0xAABBCC80u);
  EXPECT_EQ(background.width, 300 * 20);
  // Fractional pixels are kept, since 40.5 px is 810 twips rather than being rounded to whole
  // pixels.
  EXPECT_EQ(background.height, 810);  // 40.5 px

  const Font font = ReadFont(*byCode[kDefineFont2][0]);
  EXPECT_EQ(font.name, "_sans");
  EXPECT_EQ(font.flags, 0x04) << "wide codes, not bold";
  EXPECT_EQ(ReadFont(*byCode[kDefineFont2][1]).flags, 0x05) << "wide codes, bold";

  const EditText text = ReadEditText(*byCode[kDefineEditText][0]);
  EXPECT_EQ(text.variable, "delphivartext");
  EXPECT_EQ(text.text, "Привет, мир");  // UTF-8 as written
  EXPECT_EQ(text.height, 36 * 20);
  EXPECT_EQ(text.color, 0x010203FFu);
  EXPECT_EQ(text.align, 2) << "centred";
  EXPECT_EQ(text.bounds.xMax, 720 * 20);
  EXPECT_EQ(text.bounds.yMax, 120 * 20);
  EXPECT_EQ(text.flags1, 0x80 | 0x40 | 0x20 | 0x08 | 0x04 | 0x01)
      << "text, wrap, multiline, read-only, colour, font";
  EXPECT_EQ(text.flags2, 0x20 | 0x10) << "layout, not selectable";

  const EditText label = ReadEditText(*byCode[kDefineEditText][1]);
  EXPECT_EQ(label.text, "Далее");
  EXPECT_EQ(label.variable, "");
  EXPECT_EQ(label.flags1 & 0x60, 0) << "one line";

  const Button button = ReadButton(*byCode[kDefineButton2][0]);
  EXPECT_EQ(button.condition, 0x0008) << "OverDownToOverUp, i.e. release";
  EXPECT_EQ(button.script, "getURL(\"FSCommand:NextBtn\", \"\");\n");
  ASSERT_EQ(button.records.size(), 4u);
  EXPECT_EQ(button.records[0].states, 0x09) << "up and hit";
  EXPECT_EQ(button.records[1].states, 0x02) << "over";
  EXPECT_EQ(button.records[2].states, 0x04) << "down";
  EXPECT_EQ(button.records[3].states, 0x07) << "label in every visible state";
  EXPECT_EQ(button.records[3].id, label.id);
  // A positive y means the label sits below the button's top edge rather than at it.
  EXPECT_GT(button.records[3].y, 0) << "label centred vertically";
  for (int i = 0; i < 3; ++i) {
    // Shapes 1 to 3 are the button's state shapes, since shape 0 is the rectangle.
    const Shape s = ReadRectangleShape(*byCode[kDefineShape3][1 + static_cast<std::size_t>(i)]);
    EXPECT_EQ(s.width, 160 * 20);
    EXPECT_EQ(s.height, 48 * 20);
  }

  std::vector<Place> places;
  for (const Bytes* b : byCode[kPlaceObject2]) places.push_back(ReadPlace(*b));
  ASSERT_EQ(places.size(), 3u);
  // 200 and 400 twips are the rectangle's 10 and 20 px origin, 800 twips is the text box's 40 px,
  // and the button is placed at 600 by 520 px.
  EXPECT_EQ(places[0].x, 200);
  EXPECT_EQ(places[0].y, 400);
  EXPECT_EQ(places[1].x, 800);
  EXPECT_EQ(places[2].x, 600 * 20);
  EXPECT_EQ(places[2].y, 520 * 20);
  EXPECT_LT(places[0].depth, places[1].depth);
  EXPECT_LT(places[1].depth, places[2].depth);

  // The first DoAction belongs to frame 1 and the second to frame 2.
  EXPECT_EQ(swftest::DecompileAvm1(*byCode[kDoAction][0]), "stop();\n");
  EXPECT_EQ(swftest::DecompileAvm1(*byCode[kDoAction][1]),
            "set(\"versiontext\", \"1.0\");\ngetURL(\"FSCommand:Exit\", \"now\");\n");
}

// The single rectangle spans 163820 twips on each side.
TEST(SwfWriter, RectanglesAsLargeAsTheLargestStageReadBack) {
  // 8191 px is 163820 twips, more than one straight edge can span.
  SwfMovie movie(8191, 8191);
  movie.AddRectangle({0, 0, 8191, 8191}, {1, 2, 3, 255});
  movie.AddRectangle({0, 0, 3276.75, 1}, {1, 2, 3, 255});  // 65535 twips: still one edge a side
  const auto swf = swftest::ParseFws(movie.Write());
  std::vector<const Bytes*> shapes;
  for (const auto& t : swf.tags) {
    if (t.code == kDefineShape3) shapes.push_back(&t.body);
  }
  ASSERT_EQ(shapes.size(), 2u);
  const Shape large = ReadRectangleShape(*shapes[0]);
  EXPECT_EQ(large.width, 163820);
  EXPECT_EQ(large.height, 163820);
  // 12 edges for a 4-sided rectangle means each side is split into three edges.
  EXPECT_EQ(large.edges, 12);
  const Shape edge = ReadRectangleShape(*shapes[1]);
  EXPECT_EQ(edge.width, 65535);
  // At exactly 65535 twips the sides stay single edges, so the shape has 4 edges.
  EXPECT_EQ(edge.edges, 4);
}

TEST(SwfWriter, CompressedMovieInflatesToTheUncompressedOne) {
  for (int version : {6, 8, 10}) {
    const SwfMovie movie = TwoFrameMovie(version);
    const Bytes fws = movie.Write(SwfCompression::None);
    const Bytes cws = movie.Write(SwfCompression::Zlib);
    ASSERT_EQ(cws[0], 'C');
    // Zlib must shrink the movie and inflate back to it byte for byte, header length included.
    EXPECT_LT(cws.size(), fws.size());
    EXPECT_EQ(swftest::FromCws(cws), fws) << version;
  }
}

TEST(SwfWriter, EmptyMovieHasOneFrame) {
  const auto swf = swftest::ParseFws(SwfMovie(100, 50).Write());
  EXPECT_EQ(swf.frameCount, 1);
  // Even with nothing added, the stream holds a ShowFrame, so the frame count is 1.
  ASSERT_EQ(swf.tags.size(), 4u);
  EXPECT_EQ(swf.tags[2].code, kShowFrame);
}

TEST(SwfWriter, RejectsWhatAMovieCannotHold) {
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"version 0", [] { SwfMovie(10, 10, 12, 0); }},
      {"version 256", [] { SwfMovie(10, 10, 12, 256); }},
      {"zero frame rate", [] { SwfMovie(10, 10, 0); }},
      {"frame rate 256", [] { SwfMovie(10, 10, 256); }},
      {"empty stage", [] { SwfMovie(0, 10); }},
      {"zlib in SWF 5", [] { (void)SwfMovie(10, 10, 12, 5).Write(SwfCompression::Zlib); }},
      {"Cyrillic in SWF 5", [] { SwfMovie(10, 10, 12, 5).AddText({.text = "Далее"}); }},
      {"Cyrillic command in SWF 5", [] { SwfMovie(10, 10, 12, 5).AddButton({.command = "Далее"}); }},
      {"Cyrillic action in SWF 5", [] { Avm1Code(5).PushString("Да"); }},
      {"NUL in text", [] { SwfMovie(10, 10).AddText({.text = std::string("a\0b", 3)}); }},
      {"NUL in action", [] { Avm1Code().PushString(std::string("a\0b", 3)); }},
      {"zero font size", [] { SwfMovie(10, 10).AddText({.style = {.size = 0}}); }},
      {"empty font name", [] { SwfMovie(10, 10).AddText({.style = {.font = ""}}); }},
  };
  // Each case must throw the writer's Error rather than produce a movie.
  for (const auto& [name, run] : cases) EXPECT_THROW(run(), Error) << name;
}

// ---- Sounds

constexpr std::uint16_t kDefineSound = 14, kStartSound = 15, kSoundStreamBlock = 19, kSoundStreamHead2 = 45;

// SWF ADPCM as the format describes it (bit by bit, as players decode it): the code size, then packets of
// a 16-bit sample and a 6-bit step index per channel and up to 4095 codes per channel.
struct DecodedAdpcm {
  int bits = 0;
  // channels[c] holds one sample per frame, including each packet's raw first sample.
  std::vector<std::vector<int>> channels;                 // the samples of each channel
  std::vector<std::vector<std::pair<int, int>>> packets;  // (first sample, step index) of each, per channel
};

// A 2-bit field plus 2 gives the code size, from 2 to 5 bits. At every 4096th frame each channel
// starts a packet with a raw 16-bit sample and a 6-bit index; every other frame holds one code per
// channel, with channels interleaved.
DecodedAdpcm DecodeAdpcm(const Bytes& data, int channels, std::size_t frames) {
  static constexpr int kSteps[89] = {
      7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
      31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
      130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
      544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
      2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
      9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
  static const std::vector<int> kMoves[4] = {{-1, 2},
                                             {-1, -1, 2, 4},
                                             {-1, -1, -1, -1, 2, 4, 6, 8},
                                             {-1, -1, -1, -1, -1, -1, -1, -1, 1, 2, 4, 6, 8, 10, 13, 16}};
  BitReader r(data);
  DecodedAdpcm d;
  d.bits = static_cast<int>(r.U(2)) + 2;
  d.channels.resize(static_cast<std::size_t>(channels));
  d.packets.resize(static_cast<std::size_t>(channels));
  std::vector<int> sample(static_cast<std::size_t>(channels)), index(static_cast<std::size_t>(channels));
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::size_t c = 0; c < sample.size(); ++c) {
      if (f % 4096 == 0) {
        sample[c] = r.S(16);
        index[c] = static_cast<int>(r.U(6));
        d.packets[c].push_back({sample[c], index[c]});
      } else {
        // The top code bit is the sign and the rest select halvings of the step, plus a final
        // step. With 3 bits, code 0b011 and step 16: 16 + 8 + 4 = 28, added.
        const std::uint32_t code = r.U(d.bits);
        const std::uint32_t sign = 1u << (d.bits - 1);
        int step = kSteps[index[c]], difference = 0;
        for (std::uint32_t k = sign >> 1; k != 0; k >>= 1, step >>= 1) {
          if (code & k) difference += step;
        }
        difference += step;
        sample[c] = std::clamp(sample[c] + ((code & sign) ? -difference : difference), -32768, 32767);
        // The index moves by the entry for the code's magnitude and is clamped to 0..88, the range
        // of kSteps.
        index[c] = std::clamp(index[c] + kMoves[d.bits - 2][code & (sign - 1)], 0, 88);
      }
      d.channels[c].push_back(sample[c]);
    }
  }
  // Padding completes the last byte, so any further byte means extra data.
  r.Align();
  EXPECT_EQ(r.Offset(), data.size()) << "bytes after the last code";
  return d;
}

std::vector<std::int16_t> Interleave(const std::vector<std::int16_t>& left,
                                     const std::vector<std::int16_t>& right) {
  std::vector<std::int16_t> out;
  // The right channel must be at least as long as the left.
  for (std::size_t i = 0; i < left.size(); ++i) out.insert(out.end(), {left[i], right[i]});
  return out;
}

// The error of `decoded` against `source` (one channel of an interleaved sound), relative to the source.
double RelativeError(const std::vector<int>& decoded, const std::vector<std::int16_t>& source, int channels,
                     int channel) {
  // Gives RMS error over RMS signal; a silent source divides by zero.
  double error = 0, signal = 0;
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const double want = source[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel)];
    error += (decoded[i] - want) * (decoded[i] - want);
    signal += want * want;
  }
  return std::sqrt(error / signal);
}

std::vector<const swftest::Tag*> TagsOf(const swftest::Fws& swf, std::uint16_t code) {
  std::vector<const swftest::Tag*> out;
  for (const auto& t : swf.tags) {
    if (t.code == code) out.push_back(&t);
  }
  return out;
}

TEST(SwfSound, DefineSoundCarriesFormatRateChannelsAndSampleCount) {
  const auto tone = SwfTone(440, 0.1, 5512);
  struct Case {
    SwfSoundCoding coding;
    int rate;
    bool stereo;
    std::uint8_t formatByte;  // format (4 bits), rate (2), 16-bit (1), stereo (1)
  } cases[] = {
      {SwfSoundCoding::Pcm, 44100, false, 0x3E},    // 3: PCM little-endian, 3: 44 kHz
      {SwfSoundCoding::Pcm, 5512, true, 0x33},      // 0: 5.5 kHz
      {SwfSoundCoding::Adpcm, 22050, false, 0x1A},  // 1: ADPCM, 2: 22 kHz
      {SwfSoundCoding::Adpcm, 11025, true, 0x17},   // 1: 11 kHz
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << (c.stereo ? " stereo" : " mono"));
    const auto samples = c.stereo ? Interleave(tone, tone) : tone;
    SwfMovie movie(100, 100);
    // DefineSound returns the id that the DefineSound tag must carry.
    const std::uint16_t id =
        movie.DefineSound({.samples = samples, .rate = c.rate, .stereo = c.stereo, .coding = c.coding});
    const auto swf = swftest::ParseFws(movie.Write());
    const auto sounds = TagsOf(swf, kDefineSound);
    ASSERT_EQ(sounds.size(), 1u);
    BitReader r(sounds[0]->body);
    EXPECT_EQ(r.U16(), id);
    EXPECT_EQ(r.U8(), c.formatByte);
    // The sample count per channel is a 32-bit little-endian value.
    const std::uint32_t count = r.U16() | std::uint32_t{r.U16()} << 16;
    EXPECT_EQ(count, tone.size()) << "samples per channel";
    // The sound data follows the id (2 bytes), format (1) and count (4), hence offset 7.
    const Bytes data(sounds[0]->body.begin() + 7, sounds[0]->body.end());
    if (c.coding == SwfSoundCoding::Pcm) {
      ASSERT_EQ(data.size(), samples.size() * 2);
      for (std::size_t i = 0; i < samples.size(); ++i) {
        ASSERT_EQ(static_cast<std::int16_t>(data[2 * i] | data[2 * i + 1] << 8), samples[i])
            << "sample " << i;
      }
    } else {
      const auto decoded = DecodeAdpcm(data, c.stereo ? 2 : 1, tone.size());
      EXPECT_LT(RelativeError(decoded.channels[0], samples, c.stereo ? 2 : 1, 0), 0.1);
    }
  }
}

TEST(SwfSound, StartSoundFlags) {
  struct Case {
    SwfSoundStart start;
    Bytes infoBytes;  // after the sound id
  } cases[] = {
      {{}, {0x00}},
      {{.syncStop = true}, {0x20}},
      {{.noMultiple = true}, {0x10}},
      {{.loops = 3}, {0x04, 3, 0}},
  };
  for (const Case& c : cases) {
    SwfMovie movie(100, 100);
    const std::uint16_t id = movie.DefineSound({.samples = {1, 2, 3}, .rate = 11025});
    movie.StartSound(id, c.start);
    const auto swf = swftest::ParseFws(movie.Write());
    const auto starts = TagsOf(swf, kStartSound);
    ASSERT_EQ(starts.size(), 1u);
    // The expected body is the little-endian id followed by the case's info bytes.
    Bytes want = {static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8)};
    want.insert(want.end(), c.infoBytes.begin(), c.infoBytes.end());
    EXPECT_EQ(starts[0]->body, want);
  }
}

// Three packets (4096 + 4096 + 808 sample frames) of every code size, mono and stereo: each packet starts
// with the source sample at its place, the codes fill the data to its last byte, and the decoded sound
// follows the source within what the code size allows. The loud right channel drives the step index past
// what a packet's 6-bit field holds.
TEST(SwfSound, AdpcmPacketsStartWithTheSourceSampleAndDecodeToTheSource) {
  constexpr std::size_t kFrames = 9000;
  const auto left = SwfTone(440, kFrames / 22050.0, 22050, 0.5);
  const auto right = SwfTone(1250, kFrames / 22050.0, 22050, 0.9);
  const double kMostError[] = {0.2, 0.1, 0.05, 0.025};  // for 2, 3, 4 and 5 bits
  for (int bits = 2; bits <= 5; ++bits) {
    for (const int channels : {1, 2}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, " << channels << " channel(s)");
      const auto source = channels == 2 ? Interleave(left, right) : left;
      const Bytes data = EncodeSwfAdpcm(source, channels == 2, bits);
      const auto width = static_cast<std::size_t>(channels), codeBits = static_cast<std::size_t>(bits);
      // The bits are 2 for the code size, 22 per packet and channel (16 for the sample, 6 for the
      // index), and code bits for the other 8997 frames. Two bits mono: 2 + 66 + 17994 = 18062
      // bits, or 2258 bytes.
      const std::size_t bitCount = 2 + 3 * 22 * width + (kFrames - 3) * codeBits * width;
      EXPECT_EQ(data.size(), (bitCount + 7) / 8);
      const DecodedAdpcm decoded = DecodeAdpcm(data, channels, kFrames);
      EXPECT_EQ(decoded.bits, bits);
      for (int c = 0; c < channels; ++c) {
        const auto& packets = decoded.packets[static_cast<std::size_t>(c)];
        ASSERT_EQ(packets.size(), 3u);
        for (std::size_t p = 0; p < packets.size(); ++p) {
          // Packet p starts at frame p * 4096, whose source sample it must hold exactly.
          EXPECT_EQ(packets[p].first, source[(p * 4096) * width + static_cast<std::size_t>(c)])
              << "packet " << p;
        }
        const double error =
            RelativeError(decoded.channels[static_cast<std::size_t>(c)], source, channels, c);
        EXPECT_LT(error, kMostError[bits - 2]) << "channel " << c;
      }
    }
  }
}

// A streamed sound: the head in the first frame, then exactly one block in each frame, block k starting at
// sample frame k * rate / fps (rounded down), so that the sound keeps pace with the timeline.
TEST(SwfSound, StreamHasOneBlockAFrameAtTheTimelinesPace) {
  struct Case {
    int rate;
    double fps;
    SwfSoundCoding coding;
    bool stereo;
    double seconds;
    std::uint8_t formatByte;
    std::uint16_t average;  // samples a block
  } cases[] = {
      {22050, 24, SwfSoundCoding::Pcm, false, 1.0, 0x3A, 919},  // 918.75 a frame: 918 or 919
      {44100, 12, SwfSoundCoding::Adpcm, false, 0.8, 0x1E, 3675},
      {11025, 15, SwfSoundCoding::Pcm, true, 0.5, 0x37, 735},
      {5512, 7.5, SwfSoundCoding::Adpcm, true, 2.0, 0x13, 735},  // 734.93 a frame
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " at " << c.fps << " fps");
    const auto tone = SwfTone(440, c.seconds, c.rate);
    const auto source = c.stereo ? Interleave(tone, tone) : tone;
    const int channels = c.stereo ? 2 : 1;
    const auto width = static_cast<std::size_t>(channels);
    SwfMovie movie(100, 100, c.fps);
    movie.AddRectangle({0, 0, 10, 10}, {});
    movie.AddSoundStream({.samples = source, .rate = c.rate, .stereo = c.stereo, .coding = c.coding});
    const auto swf = swftest::ParseFws(movie.Write());

    // Blocks per frame, and the head before the first block.
    std::vector<const swftest::Tag*> blocks;
    // Counts the blocks between ShowFrames, so each frame must hold exactly one.
    int frame = 0, inFrame = 0;
    bool head = false;
    for (const auto& t : swf.tags) {
      if (t.code == kSoundStreamHead2) {
        EXPECT_EQ(frame, 0);
        EXPECT_TRUE(blocks.empty());
        head = true;
        // The first byte is the playback format, the low nibble of the stream format byte; the
        // 16-bit average sample count per block follows.
        EXPECT_EQ(t.body,
                  (Bytes{static_cast<std::uint8_t>(c.formatByte & 0x0F), c.formatByte,
                         static_cast<std::uint8_t>(c.average), static_cast<std::uint8_t>(c.average >> 8)}));
      } else if (t.code == kSoundStreamBlock) {
        blocks.push_back(&t);
        ++inFrame;
      } else if (t.code == kShowFrame) {
        EXPECT_EQ(inFrame, 1) << "blocks in frame " << frame;
        inFrame = 0;
        ++frame;
      }
    }
    EXPECT_TRUE(head);
    // floor(k * rate / fps), exactly: twice the frame rate is a whole number in every case.
    const auto blockStart = [&](std::size_t k) {
      // Doubling both rate and fps turns 7.5 fps into a whole 15, so integer division floors
      // exactly. For rate 5512, fps 7.5 and k = 1: 11024 / 15 = 734. The result is clamped to the
      // sample count.
      return std::min(tone.size(),
                      k * static_cast<std::size_t>(c.rate) * 2 / static_cast<std::size_t>(c.fps * 2));
    };
    std::size_t wantBlocks = 0;
    while (blockStart(wantBlocks) < tone.size()) ++wantBlocks;
    EXPECT_EQ(blocks.size(), wantBlocks);
    // One block per frame makes the frame count equal the block count.
    EXPECT_EQ(swf.frameCount, wantBlocks);

    // Each block holds its share of the samples, starting with the sample at its place.
    for (std::size_t k = 0; k < blocks.size(); ++k) {
      const std::size_t begin = blockStart(k), end = blockStart(k + 1);
      const Bytes& data = blocks[k]->body;
      if (c.coding == SwfSoundCoding::Pcm) {
        // PCM holds 2 bytes per sample per channel, in little-endian order.
        ASSERT_EQ(data.size(), (end - begin) * 2 * width) << "block " << k;
        EXPECT_EQ(static_cast<std::int16_t>(data[0] | data[1] << 8), source[begin * width]) << "block " << k;
      } else {
        // Each block is ADPCM data of its own, its first packet holding the block's first sample.
        const auto decoded = DecodeAdpcm(data, channels, end - begin);
        EXPECT_EQ(decoded.packets[0][0].first, source[begin * width]) << "block " << k;
      }
    }
  }
}

TEST(SwfSound, RejectsWhatASoundCannotBe) {
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"rate 48000", [] { SwfMovie(10, 10).DefineSound({.samples = {1}, .rate = 48000}); }},
      {"no samples", [] { SwfMovie(10, 10).DefineSound({}); }},
      {"half a stereo frame", [] { SwfMovie(10, 10).DefineSound({.samples = {1, 2, 3}, .stereo = true}); }},
      {"6-bit ADPCM",
       [] {
         SwfMovie(10, 10).DefineSound({.samples = {1}, .coding = SwfSoundCoding::Adpcm, .adpcmBits = 6});
       }},
      {"no plays", [] { SwfMovie(10, 10).StartSound(1, {.loops = 0}); }},
      {"stream without samples", [] { SwfMovie(10, 10).AddSoundStream({}); }},
  };
  // As with the movie cases, each invalid sound must throw Error.
  for (const auto& [name, run] : cases) EXPECT_THROW(run(), Error) << name;
}

}  // namespace
}  // namespace kelo
