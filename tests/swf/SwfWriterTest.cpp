#include "tools/swf/SwfWriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "framework/Text.h"
#include "tests/swf/SwfTestSupport.h"

namespace kelo {
namespace {

using swftest::BitReader;
using swftest::Bytes;

constexpr std::uint16_t kEnd = 0, kShowFrame = 1, kSetBackgroundColor = 9, kDoAction = 12, kPlaceObject2 = 26,
                        kDefineShape3 = 32, kDefineButton2 = 34, kDefineEditText = 37, kDefineFont2 = 48,
                        kFileAttributes = 69;

struct Rect {
  std::int32_t xMin, xMax, yMin, yMax;
};

Rect ReadRect(BitReader& r) {
  r.Align();
  const int n = static_cast<int>(r.U(5));
  Rect rect{r.S(n), r.S(n), r.S(n), r.S(n)};
  r.Align();
  return rect;
}

// Reads a MATRIX and returns its translation; scale and rotation must be absent.
std::pair<std::int32_t, std::int32_t> ReadTranslate(BitReader& r) {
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
  EXPECT_TRUE(t.flags1 & 0x01) << "device font expected";
  t.fontId = r.U16();
  t.height = r.U16();
  if (t.flags1 & 0x04) {
    t.color = r.U16();
    t.color = (t.color & 0xFF) << 24 | (t.color >> 8) << 16;
    t.color |= std::uint32_t{r.U8()} << 8;
    t.color |= r.U8();
  }
  if (t.flags1 & 0x02) r.U16();
  if (t.flags2 & 0x20) {
    t.align = r.U8();
    for (int i = 0; i < 4; ++i) r.U16();
  }
  t.variable = r.Str();
  if (t.flags1 & 0x80) t.text = r.Str();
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
  for (int i = 0; i < 4; ++i) s.fill = s.fill << 8 | r.U8();
  const unsigned lines = r.U8();
  for (unsigned i = 0; i < lines; ++i) {
    r.U16();
    for (int j = 0; j < 4; ++j) r.U8();
  }
  const int fillBits = static_cast<int>(r.U(4)), lineBits = static_cast<int>(r.U(4));
  std::int32_t x = 0, y = 0, xMax = 0, yMax = 0;
  int edges = 0;
  while (true) {
    if (r.U(1) == 0) {  // style change or end
      const std::uint32_t flags = r.U(5);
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
  const std::size_t offsetField = r.Offset();
  const std::size_t actionOffset = r.U16();
  Button b;
  while (true) {
    const std::uint8_t states = r.U8();
    if (states == 0) break;
    ButtonRecord rec{states, r.U16(), r.U16(), 0, 0};
    std::tie(rec.x, rec.y) = ReadTranslate(r);
    EXPECT_EQ(r.U8(), 0u) << "colour transform without terms";
    b.records.push_back(rec);
  }
  EXPECT_EQ(offsetField + actionOffset, r.Offset()) << "ActionOffset";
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
  EXPECT_EQ(r.U8(), 0x06u) << "character and matrix";
  Place p{r.U16(), r.U16(), 0, 0};
  std::tie(p.x, p.y) = ReadTranslate(r);
  EXPECT_EQ(r.Offset(), body.size());
  return p;
}

SwfMovie TwoFrameMovie(int version) {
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
  for (int version = 1; version <= 255; ++version) {
    SCOPED_TRACE(version);
    const auto swf = swftest::ParseFws(TwoFrameMovie(version).Write());
    EXPECT_EQ(swf.version, version);
    EXPECT_EQ(swf.stageXMin, 0);
    EXPECT_EQ(swf.stageXMax, 800 * 20);
    EXPECT_EQ(swf.stageYMax, 600 * 20);
    EXPECT_EQ(swf.frameRate, 24 * 256);
    EXPECT_EQ(swf.frameCount, 2);

    std::vector<std::uint16_t> codes;
    for (const auto& t : swf.tags) codes.push_back(t.code);
    std::vector<std::uint16_t> expected = {kSetBackgroundColor, kDefineShape3,  kPlaceObject2, kDefineFont2,
                                           kDefineEditText,     kPlaceObject2,  kDefineShape3, kDefineShape3,
                                           kDefineShape3,
                                           kDefineFont2,  // the bold label font
                                           kDefineEditText,     kDefineButton2, kPlaceObject2, kDoAction,
                                           kShowFrame,          kDoAction,      kShowFrame,    kEnd};
    if (version >= 8) expected.insert(expected.begin(), kFileAttributes);
    EXPECT_EQ(codes, expected);
  }
}

TEST(SwfWriter, TagBodiesReadBack) {
  const auto swf = swftest::ParseFws(TwoFrameMovie(8).Write());
  std::map<std::uint16_t, std::vector<const Bytes*>> byCode;
  for (const auto& t : swf.tags) byCode[t.code].push_back(&t.body);

  EXPECT_EQ(*byCode[kFileAttributes][0], (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(*byCode[kSetBackgroundColor][0], (Bytes{0x10, 0x20, 0x30}));

  const Shape background = ReadRectangleShape(*byCode[kDefineShape3][0]);
  EXPECT_EQ(background.fill, 0xAABBCC80u);
  EXPECT_EQ(background.width, 300 * 20);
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
  EXPECT_GT(button.records[3].y, 0) << "label centred vertically";
  for (int i = 0; i < 3; ++i) {
    const Shape s = ReadRectangleShape(*byCode[kDefineShape3][1 + static_cast<std::size_t>(i)]);
    EXPECT_EQ(s.width, 160 * 20);
    EXPECT_EQ(s.height, 48 * 20);
  }

  std::vector<Place> places;
  for (const Bytes* b : byCode[kPlaceObject2]) places.push_back(ReadPlace(*b));
  ASSERT_EQ(places.size(), 3u);
  EXPECT_EQ(places[0].x, 200);
  EXPECT_EQ(places[0].y, 400);
  EXPECT_EQ(places[1].x, 800);
  EXPECT_EQ(places[2].x, 600 * 20);
  EXPECT_EQ(places[2].y, 520 * 20);
  EXPECT_LT(places[0].depth, places[1].depth);
  EXPECT_LT(places[1].depth, places[2].depth);

  EXPECT_EQ(swftest::DecompileAvm1(*byCode[kDoAction][0]), "stop();\n");
  EXPECT_EQ(swftest::DecompileAvm1(*byCode[kDoAction][1]),
            "set(\"versiontext\", \"1.0\");\ngetURL(\"FSCommand:Exit\", \"now\");\n");
}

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
  EXPECT_EQ(large.edges, 12);
  const Shape edge = ReadRectangleShape(*shapes[1]);
  EXPECT_EQ(edge.width, 65535);
  EXPECT_EQ(edge.edges, 4);
}

TEST(SwfWriter, CompressedMovieInflatesToTheUncompressedOne) {
  for (int version : {6, 8, 10}) {
    const SwfMovie movie = TwoFrameMovie(version);
    const Bytes fws = movie.Write(SwfCompression::None);
    const Bytes cws = movie.Write(SwfCompression::Zlib);
    ASSERT_EQ(cws[0], 'C');
    EXPECT_LT(cws.size(), fws.size());
    EXPECT_EQ(swftest::FromCws(cws), fws) << version;
  }
}

TEST(SwfWriter, EmptyMovieHasOneFrame) {
  const auto swf = swftest::ParseFws(SwfMovie(100, 50).Write());
  EXPECT_EQ(swf.frameCount, 1);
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
  for (const auto& [name, run] : cases) EXPECT_THROW(run(), Error) << name;
}

}  // namespace
}  // namespace kelo
