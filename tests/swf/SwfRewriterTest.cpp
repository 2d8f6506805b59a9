#include "player/SwfRewriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/swf/SwfTestSupport.h"
#include "tools/swf/SampleScene.h"

namespace kelo {
namespace {

using swftest::Bytes;
using swftest::MakeTag;
using swftest::Tag;

constexpr std::uint16_t kEnd = 0, kShowFrame = 1, kSetBackgroundColor = 9, kDoAction = 12, kProtect = 24,
                        kPlaceObject2 = 26, kDefineShape3 = 32, kDefineButton2 = 34, kProductInfo = 41,
                        kDoInitAction = 59, kEnableDebugger2 = 64, kScriptLimits = 65, kFileAttributes = 69,
                        kMetadata = 77, kDoAbc = 82;

const std::string kCallbackLine =
    "getURL2(\"FSCommand:kelo.bridge.ready\", flash.external.ExternalInterface.addCallback(\"SetVariable\", "
    "null, "
    "function (kelo_bridge_name, kelo_bridge_value) { set(kelo_bridge_name, kelo_bridge_value); }));\n";
const std::string kClearMembers =
    "ASSetPropFlags(flash, null, 0, 32640);\n"
    "ASSetPropFlags(flash.external, null, 0, 32640);\n"
    "ASSetPropFlags(flash.external.ExternalInterface, null, 0, 32640);\n";

Bytes Scene(int version) {
  return MakeSampleScene({.width = 640, .height = 480, .version = version}).Write(SwfCompression::None);
}

bool CarriesActions(std::uint16_t code) {
  return code == kDoAction || code == kDoInitAction || code == kDefineButton2 || code == kPlaceObject2;
}

// The tags of `patched` must be those of `original` with one DoAction at `insertAt`, carrying the bridge.
void ExpectBridgeInserted(const swftest::Fws& original, const swftest::Fws& patched, std::size_t insertAt) {
  ASSERT_EQ(patched.tags.size(), original.tags.size() + 1);
  EXPECT_EQ(patched.frameCount, original.frameCount);
  EXPECT_EQ(patched.stageXMax, original.stageXMax);
  EXPECT_EQ(patched.frameRate, original.frameRate);
  for (std::size_t i = 0, j = 0; i < patched.tags.size(); ++i) {
    if (i == insertAt) continue;
    EXPECT_EQ(patched.tags[i].code, original.tags[j].code) << "tag " << i;
    EXPECT_EQ(patched.tags[i].body, original.tags[j].body) << "tag " << i;
    ++j;
  }
  const Tag& injected = patched.tags[insertAt];
  EXPECT_EQ(injected.code, kDoAction);
  EXPECT_EQ(injected.body, BridgeActions(patched.version));
  for (std::size_t i = 0; i < insertAt; ++i)
    EXPECT_FALSE(CarriesActions(patched.tags[i].code)) << "tag " << i;
  for (std::size_t i = 0; i < insertAt; ++i) EXPECT_NE(patched.tags[i].code, kShowFrame);
}

TEST(SwfRewriter, BridgeScriptPerVersion) {
  struct Case {
    int version;
    std::string script;
  };
  const std::string v5 = "ASSetPropFlags(function () { return this; }.call(null), \"flash\", 0, 32640);\n";
  const std::string v6 = "ASSetPropFlags(_global, \"flash\", 0, 32640);\n";
  const Case cases[] = {
      {5, v5 + kClearMembers + kCallbackLine},
      {6, v6 + kClearMembers + kCallbackLine},
      {7, v6 + kClearMembers + kCallbackLine},
      {8, kCallbackLine},
      {9, kCallbackLine},
      {10, kCallbackLine},
  };
  for (const auto& c : cases)
    EXPECT_EQ(swftest::DecompileAvm1(BridgeActions(c.version)), c.script) << c.version;
}

TEST(SwfRewriter, PatchesEveryCompressionAndVersion) {
  struct Encoding {
    const char* name;
    std::function<Bytes(const Bytes&)> encode;
  };
  const Encoding encodings[] = {
      {"FWS", [](const Bytes& b) { return b; }},
      {"CWS", [](const Bytes& b) { return swftest::ToCws(b); }},
      {"ZWS", [](const Bytes& b) { return swftest::ToZws(b); }},
  };
  for (int version : {5, 6, 8, 10}) {
    const Bytes fws = Scene(version);
    const auto original = swftest::ParseFws(fws);
    // The scene starts with FileAttributes (SWF 8 and later) and SetBackgroundColor.
    const std::size_t insertAt = version >= 8 ? 2 : 1;
    for (const auto& e : encodings) {
      SCOPED_TRACE(std::string(e.name) + " v" + std::to_string(version));
      const Bytes input = e.encode(fws);
      const auto result = RewriteSwf(input);
      ASSERT_EQ(result.status, SwfRewriteStatus::Patched) << result.reason;
      EXPECT_TRUE(result.reason.empty());
      const auto patched = swftest::ParseFws(result.bytes);  // also checks the file length field
      EXPECT_EQ(patched.version, version);
      ExpectBridgeInserted(original, patched, insertAt);
    }
  }
}

TEST(SwfRewriter, InsertsAfterTheLeadingHeaderTags) {
  const Tag action = MakeTag(kDoAction, {0x07, 0x00});  // stop
  const Tag shape = MakeTag(kDefineShape3, {1, 0});
  struct Case {
    const char* name;
    std::vector<Tag> tags;
    std::size_t insertAt;
  };
  const Case cases[] = {
      {"every header tag",
       {MakeTag(kFileAttributes, {0, 0, 0, 0}), MakeTag(kMetadata, {'<', 'x', '/', '>', 0}),
        MakeTag(kSetBackgroundColor, {1, 2, 3}), MakeTag(kScriptLimits, {0, 1, 15, 0}),
        MakeTag(kEnableDebugger2, {0, 0, 0}), MakeTag(kProductInfo, Bytes(26, 0)), MakeTag(kProtect), action,
        MakeTag(kShowFrame), MakeTag(kEnd)},
       7},
      {"no header tags", {shape, action, MakeTag(kShowFrame), MakeTag(kEnd)}, 0},
      {"a header tag after content stays after the bridge",
       {MakeTag(kSetBackgroundColor, {1, 2, 3}), shape, MakeTag(kMetadata, {0}), action, MakeTag(kShowFrame),
        MakeTag(kEnd)},
       1},
      {"long header on a short tag",
       {Tag{kSetBackgroundColor, {1, 2, 3}, true}, MakeTag(kShowFrame), MakeTag(kEnd)},
       1},
      {"empty first frame", {MakeTag(kShowFrame), action, MakeTag(kShowFrame), MakeTag(kEnd)}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes input = swftest::BuildFws(8, c.tags);
    const auto result = RewriteSwf(input);
    ASSERT_EQ(result.status, SwfRewriteStatus::Patched) << result.reason;
    ExpectBridgeInserted(swftest::ParseFws(input), swftest::ParseFws(result.bytes), c.insertAt);
  }
}

TEST(SwfRewriter, MendsTheTagStreamEnd) {
  // Without an End tag the movie still plays in players; the output gets one. Bytes after End are dropped.
  const Bytes noEnd = swftest::BuildFws(6, {MakeTag(kSetBackgroundColor, {1, 2, 3}), MakeTag(kShowFrame)});
  auto result = RewriteSwf(noEnd);
  ASSERT_EQ(result.status, SwfRewriteStatus::Patched) << result.reason;
  auto patched = swftest::ParseFws(result.bytes);
  ASSERT_EQ(patched.tags.size(), 4u);
  EXPECT_EQ(patched.tags[1].code, kDoAction);
  EXPECT_EQ(patched.tags.back().code, kEnd);

  const Bytes trailing =
      swftest::BuildFws(6, {MakeTag(kShowFrame), MakeTag(kEnd), MakeTag(kShowFrame), MakeTag(kShowFrame)});
  result = RewriteSwf(trailing);
  ASSERT_EQ(result.status, SwfRewriteStatus::Patched) << result.reason;
  patched = swftest::ParseFws(result.bytes);
  EXPECT_EQ(patched.tags.size(), 3u);
}

TEST(SwfRewriter, LeavesActionScript3MoviesUnchanged) {
  const Tag as3Attributes = MakeTag(kFileAttributes, {0x08, 0, 0, 0});
  const Tag doAbc = MakeTag(kDoAbc, {1, 0, 0, 0, 'm', 0, 0x10, 0, 0x2E, 0});
  const Bytes cases[] = {
      swftest::BuildFws(9, {as3Attributes, doAbc, MakeTag(kShowFrame), MakeTag(kEnd)}),
      swftest::BuildFws(10, {as3Attributes, MakeTag(kShowFrame), MakeTag(kEnd)}),
      swftest::BuildFws(9,
                        {MakeTag(kFileAttributes, {0, 0, 0, 0}), doAbc, MakeTag(kShowFrame), MakeTag(kEnd)}),
      swftest::ToCws(swftest::BuildFws(10, {as3Attributes, doAbc, MakeTag(kShowFrame), MakeTag(kEnd)})),
      swftest::ToZws(swftest::BuildFws(10, {as3Attributes, doAbc, MakeTag(kShowFrame), MakeTag(kEnd)})),
      // AS3 movies of versions the AVM1 bridge does not cover are still played.
      swftest::BuildFws(32, {as3Attributes, doAbc, MakeTag(kShowFrame), MakeTag(kEnd)}),
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto result = RewriteSwf(cases[i]);
    EXPECT_EQ(result.status, SwfRewriteStatus::Avm2Unchanged) << i << ": " << result.reason;
    EXPECT_EQ(result.bytes, cases[i]) << i;
  }
}

Bytes WithU32(Bytes b, std::size_t at, std::uint32_t v) {
  if (b.size() < 4 || at > b.size() - 4) throw std::out_of_range("WithU32");
  for (int i = 0; i < 4; ++i)
    b.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(v >> (8 * i));
  return b;
}

Bytes Cut(Bytes b, std::size_t drop) {
  b.resize(b.size() - drop);
  return b;
}

Bytes Append(Bytes b, Bytes more) {
  b.insert(b.end(), more.begin(), more.end());
  return b;
}

TEST(SwfRewriter, RefusesBadInput) {
  const Bytes fws = Scene(8);
  const Bytes cws = swftest::ToCws(fws);
  const Bytes zws = swftest::ToZws(fws);
  const Bytes shortTags = swftest::BuildFws(8, {MakeTag(kShowFrame), MakeTag(kEnd)});
  Bytes corruptCws = cws;
  for (std::size_t i = 20; i < 40; ++i) corruptCws[i] ^= 0x5A;
  Bytes badProps = zws;
  badProps[12] = 0xFF;  // lc/lp/pb out of range
  Bytes hugeDictionary = zws;
  hugeDictionary[13] = hugeDictionary[14] = hugeDictionary[15] = hugeDictionary[16] = 0xFF;
  Bytes wideRect = shortTags;
  wideRect[8] = 0xF8;  // 31-bit stage fields: the header runs past a 13-byte file
  wideRect.resize(13);
  wideRect = WithU32(wideRect, 4, 13);
  Bytes tagPastEnd = swftest::BuildFws(8, {MakeTag(kSetBackgroundColor, {1, 2, 3}), MakeTag(kEnd)});
  tagPastEnd[tagPastEnd.size() - 7] = (9 << 6 | 10) & 0xFF;  // SetBackgroundColor claims 10 bytes
  Bytes longTagPastEnd = swftest::BuildFws(8, {Tag{kSetBackgroundColor, {1, 2, 3}, true}});
  longTagPastEnd = WithU32(longTagPastEnd, longTagPastEnd.size() - 7, 0xFFFFFFF0u);
  Bytes halfTagHeader = swftest::BuildFws(8, {MakeTag(kShowFrame)});
  halfTagHeader.push_back(0x40);
  halfTagHeader = WithU32(halfTagHeader, 4, static_cast<std::uint32_t>(halfTagHeader.size()));
  Bytes halfLongHeader = swftest::BuildFws(8, {MakeTag(kShowFrame)});
  halfLongHeader = Append(halfLongHeader, {0x7F, 0x02, 0x10});
  halfLongHeader = WithU32(halfLongHeader, 4, static_cast<std::uint32_t>(halfLongHeader.size()));

  struct Case {
    const char* name;
    Bytes input;
    const char* reason;  // a part of the reason
  };
  const Case cases[] = {
      {"empty", {}, "too short"},
      {"signature only", {'F', 'W', 'S'}, "too short"},
      {"bad signature", WithU32(Bytes{'X', 'W', 'S', 8, 0, 0, 0, 0, 0}, 4, 9), "signature"},
      {"lower-case signature", Append(Bytes{'f', 'w', 's'}, Bytes(fws.begin() + 3, fws.end())), "signature"},
      {"FWS truncated", Cut(fws, 1), "truncated"},
      {"FWS with a byte too many", Append(fws, {0}), "file length"},
      {"FWS length below the header", WithU32(fws, 4, 8), "too short"},
      {"FWS over 256 MiB", WithU32(fws, 4, 300u << 20), "256 MiB"},
      {"CWS over 256 MiB", WithU32(cws, 4, 0xFFFFFFFFu), "256 MiB"},
      {"CWS truncated", Cut(cws, cws.size() / 2), "truncated"},
      {"CWS without data", Bytes(cws.begin(), cws.begin() + 8), "truncated"},
      {"CWS corrupt", corruptCws, "corrupt"},
      {"CWS longer than its header", WithU32(cws, 4, static_cast<std::uint32_t>(fws.size() - 1)),
       "more than"},
      {"CWS shorter than its header", WithU32(cws, 4, static_cast<std::uint32_t>(fws.size() + 1)), "shorter"},
      {"ZWS header truncated", Bytes(zws.begin(), zws.begin() + 15), "LZMA movie header"},
      {"ZWS truncated", Cut(zws, zws.size() / 2), "LZMA data is truncated"},
      {"ZWS bad properties", badProps, "properties are invalid"},
      {"ZWS dictionary too large", hugeDictionary, "memory"},
      {"ZWS shorter than its header", WithU32(zws, 4, static_cast<std::uint32_t>(fws.size() + 100)),
       "decompressed"},
      {"stage rectangle past the end", wideRect, "header is truncated"},
      {"tag past the end", tagPastEnd, "runs past the end"},
      {"long tag past the end", longTagPastEnd, "runs past the end"},
      {"half a tag header", halfTagHeader, "runs past the end"},
      {"half a long tag header", halfLongHeader, "runs past the end"},
      {"SWF 4", swftest::BuildFws(4, {MakeTag(kShowFrame), MakeTag(kEnd)}), "version 4"},
      {"SWF 11", swftest::BuildFws(11, {MakeTag(kShowFrame), MakeTag(kEnd)}), "version 11"},
  };
  for (const auto& c : cases) {
    const auto result = RewriteSwf(c.input);
    EXPECT_EQ(result.status, SwfRewriteStatus::Refused) << c.name;
    EXPECT_NE(result.reason.find(c.reason), std::string::npos) << c.name << ": " << result.reason;
    EXPECT_TRUE(result.bytes.empty()) << c.name;
  }
}

}  // namespace
}  // namespace kelo
