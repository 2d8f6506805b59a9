/*
 * Tests RewriteSwf, which takes a SWF file in FWS, CWS or ZWS form and inserts one DoAction tag
 * carrying BridgeActions(version) after the movie's leading header tags. Other inputs are left
 * alone: ActionScript 3 movies, versions before 5 and movies with no frame come back unchanged,
 * with a reason. Files that are not movies, or that declare or hold more than kMaxSwfSize, are
 * refused. Faulty files are patched as the player would read them, with a warning. Inputs come
 * from the sample scene or from swftest::BuildFws, and results are checked by parsing them back
 * with swftest::ParseFws. Each result also carries a `silent` verdict on whether the movie can
 * make sound.
 */
#include "webplayer/SwfRewriter.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <functional>
#include <span>

#include "swf/Writer.h"
#include "tests/swf/SwfTestSupport.h"
#include "tools/swf/SampleScene.h"

namespace kelo {
namespace {

using swftest::Bytes;
using swftest::MakeTag;
using swftest::Tag;

// Tag type codes, named for the SWF tags they select; the tests build tag streams from them and
// compare parsed codes against them.
constexpr std::uint16_t kEnd = 0, kShowFrame = 1, kSetBackgroundColor = 9, kDoAction = 12, kProtect = 24,
                        kPlaceObject2 = 26, kDefineShape3 = 32, kDefineButton2 = 34, kProductInfo = 41,
                        kDoInitAction = 59, kEnableDebugger2 = 64, kScriptLimits = 65, kFileAttributes = 69,
                        kMetadata = 77, kDoAbc = 82;

// The variable is set to what follows the page's mark in front of the value.
const std::string kCallbackLine =
    "getURL2(\"FSCommand:kelo.bridge.ready\", flash.external.ExternalInterface.addCallback(\"SetVariable\", "
    "null, "
    "function (kelo_bridge_name, kelo_bridge_value) { set(kelo_bridge_name, kelo_bridge_value.substr(1)); "
    "}));\n";
// Three ASSetPropFlags calls on flash, flash.external and ExternalInterface, in that order. The
// script for versions before 8 runs them before each copy of kCallbackLine.
const std::string kClearMembers =
    "ASSetPropFlags(flash, null, 0, 32640);\n"
    "ASSetPropFlags(flash.external, null, 0, 32640);\n"
    "ASSetPropFlags(flash.external.ExternalInterface, null, 0, 32640);\n";

// The uncompressed (FWS) bytes of the 640x480 sample scene at `version`; callers recompress them
// with ToCws or ToZws where needed.
Bytes Scene(int version) {
  return MakeSampleScene({.width = 640, .height = 480, .version = version}).Write(SwfCompression::None);
}

// The movie RewriteSwf makes of `input`; a refusal fails the test and gives no bytes.
RewrittenSwf Rewrite(const Bytes& input) {
  auto result = RewriteSwf(input);
  if (!result) {
    ADD_FAILURE() << "refused: " << result.status().message();
    // Gives back a default value, so the caller's own assertions on the outcome fail next to the
    // recorded failure.
    return {};
  }
  return std::move(result).value();
}

// Tags whose bodies can hold actions: frame scripts, init scripts, button actions and clip events.
// ExpectBridgeInserted uses this to require that no script can run before the bridge.
bool CarriesActions(std::uint16_t code) {
  return code == kDoAction || code == kDoInitAction || code == kDefineButton2 || code == kPlaceObject2;
}

// The tags of `patched` must be those of `original` with one DoAction at `insertAt`, carrying the bridge.
void ExpectBridgeInserted(const swftest::Fws& original, const swftest::Fws& patched, std::size_t insertAt) {
  ASSERT_EQ(patched.tags.size(), original.tags.size() + 1);
  EXPECT_EQ(patched.frameCount, original.frameCount);
  EXPECT_EQ(patched.stageXMax, original.stageXMax);
  EXPECT_EQ(patched.frameRate, original.frameRate);
  // `j` walks `original` and skips nothing, while `i` skips `insertAt`. Example: with insertAt 1,
  // patched[0] matches original[0] and patched[2] matches original[1].
  for (std::size_t i = 0, j = 0; i < patched.tags.size(); ++i) {
    if (i == insertAt) continue;
    EXPECT_EQ(patched.tags[i].code, original.tags[j].code) << "tag " << i;
    EXPECT_EQ(patched.tags[i].body, original.tags[j].body) << "tag " << i;
    ++j;
  }
  const Tag& injected = patched.tags[insertAt];
  EXPECT_EQ(injected.code, kDoAction);
  EXPECT_EQ(injected.body, BridgeActions(patched.version));
  // Nothing before the bridge may run script or end the first frame, so the bridge is the first
  // code the movie runs.
  for (std::size_t i = 0; i < insertAt; ++i)
    EXPECT_FALSE(CarriesActions(patched.tags[i].code)) << "tag " << i;
  for (std::size_t i = 0; i < insertAt; ++i) EXPECT_NE(patched.tags[i].code, kShowFrame);
}

TEST(SwfRewriter, BridgeScriptPerVersion) {
  // Before SWF 8 "flash" is hidden: the bridge shows it while it registers and hides it again, unless the
  // movie sees it already. 4096 is the attribute bit that hides it from those versions.
  auto older = [](const std::string& global, int hiddenBytes, int visibleBytes) {
    // If flash is already visible, the first skip jumps over the whole hiding branch to the plain
    // copy. Otherwise the branch reveals flash, registers the callback, hides flash again and then
    // skips the plain copy.
    return "if (" + global + ".flash) skip " + std::to_string(hiddenBytes) + ";\n" + "ASSetPropFlags(" +
           global + ", \"flash\", 0, 32640);\n" + kClearMembers + kCallbackLine + "ASSetPropFlags(" + global +
           ", \"flash\", 4096, 0);\n" + "skip " + std::to_string(visibleBytes) + ";\n" + kClearMembers +
           kCallbackLine;
  };
  // For version 5 the script reaches the global object through this anonymous call; versions 6 and
  // 7 name _global instead. The hiding branch names the global twice, so its skip is longer for
  // version 5.
  const std::string v5Global = "function () { return this; }.call(null)";
  // Bytes of code skipped; the decompiler checks that each skip lands on an action.
  const int visible = 477;  // the three member calls and the callback
  struct Case {
    int version;
    std::string script;
  };
  // From version 8 on, including versions far above any listed here such as 41, the bridge is only
  // the callback line.
  const Case cases[] = {
      {5, older(v5Global, 674, visible)},
      {6, older("_global", 618, visible)},
      {7, older("_global", 618, visible)},
      {8, kCallbackLine},
      {9, kCallbackLine},
      {10, kCallbackLine},
      {11, kCallbackLine},
      {15, kCallbackLine},
      {17, kCallbackLine},
      {41, kCallbackLine},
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
  // Each version is fed in all three encodings. The expected tags always come from the
  // uncompressed scene, so a compressed input must patch to the same tag stream.
  for (int version : {5, 6, 8, 10, 11, 15, 17, 32}) {
    const Bytes fws = Scene(version);
    const auto original = swftest::ParseFws(fws);
    // The scene starts with FileAttributes (SWF 8 and later) and SetBackgroundColor.
    const std::size_t insertAt = version >= 8 ? 2 : 1;
    for (const auto& e : encodings) {
      SCOPED_TRACE(std::string(e.name) + " v" + std::to_string(version));
      const Bytes input = e.encode(fws);
      const auto result = Rewrite(input);
      // Printing `reason` shows why a movie was not patched when the assertion fails.
      ASSERT_EQ(result.outcome, SwfRewriteOutcome::Patched) << result.reason;
      EXPECT_TRUE(result.reason.empty());
      EXPECT_TRUE(result.warning.empty()) << result.warning;
      // The reported version is read from the input header, whatever the encoding.
      EXPECT_EQ(result.version, version);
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
  // Each case gives the index the bridge must land at: the length of the leading run of header
  // tags.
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
    // Every case is built as SWF 8, so the bridge body checked is BridgeActions(8).
    const Bytes input = swftest::BuildFws(8, c.tags);
    const auto result = Rewrite(input);
    ASSERT_EQ(result.outcome, SwfRewriteOutcome::Patched) << result.reason;
    ExpectBridgeInserted(swftest::ParseFws(input), swftest::ParseFws(result.bytes), c.insertAt);
  }
}

TEST(SwfRewriter, MendsTheTagStreamEnd) {
  // Without an End tag the movie still plays in players; the output gets one. Bytes after End are dropped.
  const Bytes noEnd = swftest::BuildFws(6, {MakeTag(kSetBackgroundColor, {1, 2, 3}), MakeTag(kShowFrame)});
  auto result = Rewrite(noEnd);
  ASSERT_EQ(result.outcome, SwfRewriteOutcome::Patched) << result.reason;
  auto patched = swftest::ParseFws(result.bytes);
  // SetBackgroundColor, the bridge, ShowFrame and the added End make 4 tags.
  ASSERT_EQ(patched.tags.size(), 4u);
  EXPECT_EQ(patched.tags[1].code, kDoAction);
  EXPECT_EQ(patched.tags.back().code, kEnd);

  const Bytes trailing =
      swftest::BuildFws(6, {MakeTag(kShowFrame), MakeTag(kEnd), MakeTag(kShowFrame), MakeTag(kShowFrame)});
  result = Rewrite(trailing);
  ASSERT_EQ(result.outcome, SwfRewriteOutcome::Patched) << result.reason;
  patched = swftest::ParseFws(result.bytes);
  // Input ShowFrame, End, ShowFrame, ShowFrame: the two tags after End are dropped and the bridge
  // goes at 0. That leaves bridge, ShowFrame and End, 3 tags.
  EXPECT_EQ(patched.tags.size(), 3u);
}

TEST(SwfRewriter, LeavesActionScript3MoviesUnchanged) {
  const Tag as3Attributes = MakeTag(kFileAttributes, {0x08, 0, 0, 0});
  const Tag doAbc = MakeTag(kDoAbc, {1, 0, 0, 0, 'm', 0, 0x10, 0, 0x2E, 0});
  // Either signal is enough. The first case has the flag and a DoAbc tag, the second has the flag
  // without DoAbc, and the third has DoAbc without the flag.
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
    const auto result = Rewrite(cases[i]);
    EXPECT_EQ(result.outcome, SwfRewriteOutcome::Avm2Unchanged) << i << ": " << result.reason;
    // The output is the input byte for byte, so compressed movies are not re-encoded either.
    EXPECT_EQ(result.bytes, cases[i]) << i;
  }
}

TEST(SwfRewriter, PlaysOlderAndFramelessMoviesUnchanged) {
  const Tag stop = MakeTag(kDoAction, {0x07, 0x00});
  struct Case {
    const char* name;
    Bytes input;
    const char* reason;  // a part of the reason
  };
  std::vector<Case> cases;
  // Versions 1 to 4 are all left unchanged, whatever their tags hold.
  for (int version = 1; version <= 4; ++version)
    cases.push_back({"old version", swftest::BuildFws(version, {stop, MakeTag(kShowFrame), MakeTag(kEnd)}),
                     "needs version 5"});
  cases.push_back({"only header tags",
                   swftest::BuildFws(8, {MakeTag(kFileAttributes, {0, 0, 0, 0}),
                                         MakeTag(kSetBackgroundColor, {1, 2, 3}), MakeTag(kEnd)}),
                   "no frame"});
  // BuildFws with no tags at all still yields a movie header, which must be read as having no
  // frame rather than refused.
  cases.push_back({"no tags at all", swftest::BuildFws(6, {}), "no frame"});
  // A zlib-compressed version 4 movie is decompressed and judged by its version, yet the bytes
  // handed back are still the compressed input.
  cases.push_back(
      {"SWF 4, zlib", swftest::ToCws(swftest::BuildFws(4, {stop, MakeTag(kShowFrame)})), "version 4"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = Rewrite(c.input);
    EXPECT_EQ(result.outcome, SwfRewriteOutcome::Unchanged);
    // Only a fragment of the reason is required, so the wording around it may change.
    EXPECT_NE(result.reason.find(c.reason), std::string::npos) << result.reason;
    EXPECT_EQ(result.bytes, c.input);
  }
}

// Writes `v` little-endian at offset `at` and returns the changed copy; 0x11223344 becomes 44 33
// 22 11. The size check comes first so that `b.size() - 4` cannot wrap around.
Bytes WithU32(Bytes b, std::size_t at, std::uint32_t v) {
  if (b.size() < 4 || at > b.size() - 4) throw std::out_of_range("WithU32");
  for (int i = 0; i < 4; ++i)
    b.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(v >> (8 * i));
  return b;
}

// Drops the last `drop` bytes of a copy, such as a CWS checksum or the end of a stream.
Bytes Cut(Bytes b, std::size_t drop) {
  b.resize(b.size() - drop);
  return b;
}

Bytes Append(Bytes b, Bytes more) {
  b.insert(b.end(), more.begin(), more.end());
  return b;
}

// Sets the header's length field at offset 4 to the file's real size, so only the appended tail is
// faulty and not the declared length.
Bytes WithLengthOfSize(Bytes b) { return WithU32(b, 4, static_cast<std::uint32_t>(b.size())); }

// What the web player plays of a faulty file is a whole movie of fewer tags: the patched faulty file must
// be exactly the patched whole movie.
TEST(SwfRewriter, PlaysFaultyFilesAsThePlayerReadsThem) {
  const Tag background = MakeTag(kSetBackgroundColor, {1, 2, 3});
  const Tag stop = MakeTag(kDoAction, {0x07, 0x00});
  const std::vector<Tag> tags = {background, stop, MakeTag(kShowFrame), MakeTag(kShowFrame)};
  auto movie = [](std::vector<Tag> t) { return swftest::BuildFws(8, t, 2); };
  auto withEnd = [](std::vector<Tag> t) {
    t.push_back(MakeTag(kEnd));
    return t;
  };
  const Bytes whole = movie(withEnd(tags));
  const Bytes noEnd = movie(tags);
  // A body of more than the header's length, compressed as one stream.
  const Bytes wholeWithTail =
      WithU32(Append(whole, Bytes(200, 0x55)), 4, static_cast<std::uint32_t>(whole.size()));
  // Only three body bytes follow the two-byte header, fewer than the header claims.
  Bytes tagPastEnd = Append(noEnd, {0x4A, 0x02, 1, 2, 3});  // claims 10 bytes
  tagPastEnd = WithLengthOfSize(tagPastEnd);
  // A long-form header whose length far exceeds the three bytes after it; it must be treated like
  // the short-header case.
  Bytes longTagPastEnd = Append(noEnd, {0x7F, 0x02, 0xF0, 0xFF, 0xFF, 0xFF, 1, 2, 3});
  longTagPastEnd = WithLengthOfSize(longTagPastEnd);
  // One byte is too few for a two-byte tag header; the long-header case stops inside its 32-bit
  // length.
  const Bytes halfTagHeader = WithLengthOfSize(Append(noEnd, {0x40}));
  const Bytes halfLongHeader = WithLengthOfSize(Append(noEnd, {0x7F, 0x02, 0x10}));

  struct Case {
    const char* name;
    Bytes input;
    Bytes played;         // the whole movie the player plays of it
    const char* warning;  // a part of the warning
  };
  // In each case the faulty input must patch to the same bytes as `played`, the movie the player
  // is taken to read from it.
  const Case cases[] = {
      {"FWS with bytes after the header's length", Append(whole, {0, 1, 2}), whole,
       "3 bytes after the length"},
      {"FWS shorter than the header's length",
       WithU32(whole, 4, static_cast<std::uint32_t>(whole.size() + 100)), whole, "ends 100 bytes before"},
      {"FWS cut inside its last tag", Cut(whole, 1), noEnd, "runs past the end"},
      {"no End tag", noEnd, noEnd, "no End tag"},
      {"last tag runs past the end", tagPastEnd, noEnd, "tag 9 at offset"},
      {"long last tag runs past the end", longTagPastEnd, noEnd, "runs past the end"},
      {"half a tag header", halfTagHeader, noEnd, "tag header"},
      {"half a long tag header", halfLongHeader, noEnd, "tag header"},
      {"CWS holding more than the header's length", swftest::ToCws(wholeWithTail), whole, ""},
      {"CWS whose header gives more than it holds",
       WithU32(swftest::ToCws(whole), 4, static_cast<std::uint32_t>(whole.size() + 100)), whole,
       "decompress"},
      {"CWS cut before its checksum", Cut(swftest::ToCws(whole), 4), whole, ""},
      {"ZWS whose header gives more than it holds",
       WithU32(swftest::ToZws(whole), 4, static_cast<std::uint32_t>(whole.size() + 100)), whole,
       "decompress"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = Rewrite(c.input);
    // The expectation is the rewrite of the clean movie, so both paths must agree on the inserted
    // bridge and the End tag.
    const auto expected = Rewrite(c.played);
    ASSERT_EQ(result.outcome, SwfRewriteOutcome::Patched) << result.reason;
    ASSERT_EQ(expected.outcome, SwfRewriteOutcome::Patched) << expected.reason;
    EXPECT_EQ(result.bytes, expected.bytes);
    EXPECT_NE(result.warning.find(c.warning), std::string::npos) << result.warning;
  }
}

// A compressed stream that breaks off plays the tags that decompress whole.
TEST(SwfRewriter, PlaysWhatDecompressesOfABrokenStream) {
  const Bytes fws = Scene(8);
  const auto original = swftest::ParseFws(fws);
  const Bytes cws = swftest::ToCws(fws);
  const Bytes zws = swftest::ToZws(fws);
  const std::pair<const char*, Bytes> cases[] = {
      {"CWS cut in half", Cut(cws, cws.size() / 2)},
      {"ZWS cut in half", Cut(zws, zws.size() / 2)},
  };
  for (const auto& [name, input] : cases) {
    SCOPED_TRACE(name);
    const auto result = Rewrite(input);
    ASSERT_EQ(result.outcome, SwfRewriteOutcome::Patched) << result.reason;
    EXPECT_NE(result.warning.find("decompress"), std::string::npos) << result.warning;
    const auto patched = swftest::ParseFws(result.bytes);
    // More than FileAttributes, SetBackgroundColor, the bridge and End survive, but fewer than the
    // whole movie.
    ASSERT_GT(patched.tags.size(), 4u);
    ASSERT_LT(patched.tags.size(), original.tags.size());
    // FileAttributes, SetBackgroundColor, the bridge, then a prefix of the movie's tags, then End.
    for (std::size_t i = 3; i + 1 < patched.tags.size(); ++i) {
      EXPECT_EQ(patched.tags[i].code, original.tags[i - 1].code) << i;
      EXPECT_EQ(patched.tags[i].body, original.tags[i - 1].body) << i;
    }
    EXPECT_EQ(patched.tags.back().code, kEnd);
  }
}

TEST(SwfRewriter, RefusesWhatIsNoMovie) {
  const Bytes fws = Scene(8);
  const Bytes cws = swftest::ToCws(fws);
  const Bytes zws = swftest::ToZws(fws);
  const Bytes shortTags = swftest::BuildFws(8, {MakeTag(kShowFrame), MakeTag(kEnd)});
  Bytes corruptCws = cws;
  corruptCws[8] ^= 0xFF;  // the zlib header: nothing decompresses
  Bytes badProps = zws;
  badProps[12] = 0xFF;  // lc/lp/pb out of range
  Bytes hugeDictionary = zws;
  // The four bytes after the properties byte give the dictionary size; at their largest the
  // rewriter must refuse for lack of memory.
  hugeDictionary[13] = hugeDictionary[14] = hugeDictionary[15] = hugeDictionary[16] = 0xFF;
  Bytes wideRect = shortTags;
  // The first byte of the stage rectangle holds its field width. At 31 bits the rectangle needs
  // more bytes than a 13-byte file has.
  wideRect[8] = 0xF8;  // 31-bit stage fields: the header runs past a 13-byte file
  wideRect.resize(13);
  // The declared length matches the 13 bytes, so only the rectangle is at fault.
  wideRect = WithU32(wideRect, 4, 13);
  Bytes versionZero = fws;
  versionZero[3] = 0;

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
      {"SWF version 0", versionZero, "version 0"},
      {"FWS length below the header", WithU32(fws, 4, 8), "too short"},
      {"FWS header only", Bytes(fws.begin(), fws.begin() + 8), "header is truncated"},
      {"stage rectangle past the end", wideRect, "header is truncated"},
      {"stage rectangle past the header's length", WithU32(fws, 4, 12), "header is truncated"},
      {"CWS without data", Bytes(cws.begin(), cws.begin() + 8), "truncated"},
      {"CWS corrupt from the start", corruptCws, "corrupt"},
      {"CWS with a zlib header only", Bytes(cws.begin(), cws.begin() + 11), "cannot be decompressed"},
      {"ZWS header truncated", Bytes(zws.begin(), zws.begin() + 15), "LZMA movie header"},
      {"ZWS bad properties", badProps, "properties are invalid"},
      {"ZWS dictionary too large", hugeDictionary, "memory"},
  };
  for (const auto& c : cases) {
    // RewriteSwf is called directly because Rewrite records a failure on any refusal.
    const auto result = RewriteSwf(c.input);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.status().code(), StatusCode::Malformed) << c.name;
    EXPECT_NE(result.status().message().find(c.reason), std::string::npos)
        << c.name << ": " << result.status().message();
  }
}

// A header that declares more than the limit is refused before anything is decompressed or copied, whatever
// the file really holds: a small file, a decompression bomb, an LZMA movie.
TEST(SwfRewriter, RefusesAHeaderThatDeclaresMoreThanTheLimit) {
  const Bytes whole = Scene(8);
  const auto over = static_cast<std::uint32_t>(kMaxSwfSize + 1);
  const std::pair<const char*, Bytes> cases[] = {
      {"FWS header claiming 300 MiB", WithU32(whole, 4, 300u << 20)},
      {"FWS header claiming one byte over", WithU32(whole, 4, over)},
      {"header-only FWS claiming 4 GiB", WithU32({'F', 'W', 'S', 8, 0, 0, 0, 0}, 4, 0xFFFFFFFFu)},
      {"CWS header claiming 4 GiB", WithU32(swftest::ToCws(whole), 4, 0xFFFFFFFFu)},
      {"ZWS header claiming 4 GiB", WithU32(swftest::ToZws(whole), 4, 0xFFFFFFFFu)},
  };
  for (const auto& [name, input] : cases) {
    SCOPED_TRACE(name);
    const auto result = RewriteSwf(input);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.status().code(), StatusCode::TooLarge);
    EXPECT_NE(result.status().message().find("more than 256 MiB"), std::string::npos)
        << result.status().message();
  }
  // The limit itself is a length a movie may declare.
  const Bytes atLimit = WithU32(whole, 4, static_cast<std::uint32_t>(kMaxSwfSize));
  EXPECT_TRUE(RewriteSwf(atLimit).ok());
}

// A file over the limit, as a mapping of which only the header's page is ever touched. (A compressed movie
// never inflates past the length its header declares, which is at most the limit.)
TEST(SwfRewriter, RefusesFilesLargerThanTheLimit) {
  const std::size_t fileSize = kMaxSwfSize + 1;
  // MAP_NORESERVE on an anonymous mapping gives a span one byte over the limit without reserving
  // that much memory; only the page holding the header is written.
  void* mapped =
      ::mmap(nullptr, fileSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  const std::span<std::uint8_t> file(static_cast<std::uint8_t*>(mapped), fileSize);
  const Bytes header = WithU32({'F', 'W', 'S', 8, 0, 0, 0, 0}, 4, 0xFFFFFFFFu);
  std::copy(header.begin(), header.end(), file.begin());
  // The header also claims 4 GiB, but the exact message expected is about the file size, so that
  // check must come first.
  const auto result = RewriteSwf(file);
  ::munmap(mapped, fileSize);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.status().code(), StatusCode::TooLarge);
  EXPECT_EQ(result.status().message(), "the file is larger than 256 MiB");
}

// The tag bytes of `tags` as a sprite's body (DefineSprite) holds them: id, frame count, tags, End.
Bytes SpriteBody(const std::vector<Tag>& tags) {
  // Sprite id 1 and frame count 1, each a little-endian 16-bit value.
  Bytes body = {1, 0, 1, 0};
  for (const Tag& t : tags) {
    swf::AppendTagHeader(body, t.code, t.body.size());
    body.insert(body.end(), t.body.begin(), t.body.end());
  }
  swf::AppendTagHeader(body, kEnd, 0);
  return body;
}

// The bytes of `s`, with no terminator appended.
Bytes Text(std::string_view s) { return {s.begin(), s.end()}; }

TEST(SwfRewriter, FlagsMoviesThatCannotSound) {
  constexpr std::uint16_t kDefineButton = 7, kDefineSound = 14, kStartSound = 15, kDefineButtonSound = 17,
                          kSoundStreamHead = 18, kSoundStreamBlock = 19, kDefineSprite = 39,
                          kSoundStreamHead2 = 45, kImportAssets = 57, kDefineVideoStream = 60,
                          kPlaceObject3 = 70, kImportAssets2 = 71, kStartSound2 = 89;
  const Tag shape = MakeTag(kDefineShape3, {1, 0});
  const Tag frame = MakeTag(kShowFrame);
  struct Case {
    const char* name;
    std::vector<Tag> tags;
    bool silent;
  };
  // Sound tags, video streams, imported assets and sound-related names inside script-bearing tags
  // each make a movie not silent. This holds inside sprites nested to any depth, and names match
  // regardless of case.
  const std::vector<Case> cases = {
      {"shapes and frames", {shape, frame}, true},
      {"a script without sound", {MakeTag(kDoAction, Text("gotoAndPlay stop")), frame}, true},
      {"a sprite of shapes", {MakeTag(kDefineSprite, SpriteBody({shape, frame})), frame}, true},
      {"DefineSound", {MakeTag(kDefineSound, {1, 0, 0x3E}), frame}, false},
      {"StartSound", {MakeTag(kStartSound, {1, 0, 0}), frame}, false},
      {"StartSound2", {MakeTag(kStartSound2, Text("tone\0")), frame}, false},
      {"DefineButtonSound", {MakeTag(kDefineButtonSound, {1, 0}), frame}, false},
      {"SoundStreamHead", {MakeTag(kSoundStreamHead, {0, 0, 0, 0}), frame}, false},
      {"SoundStreamHead2", {MakeTag(kSoundStreamHead2, {0, 0, 0, 0}), frame}, false},
      {"SoundStreamBlock alone", {MakeTag(kSoundStreamBlock, {0}), frame}, false},
      {"DefineVideoStream", {MakeTag(kDefineVideoStream, {1, 0}), frame}, false},
      {"ImportAssets", {MakeTag(kImportAssets, Text("lib.swf\0")), frame}, false},
      {"ImportAssets2", {MakeTag(kImportAssets2, Text("lib.swf\0")), frame}, false},
      {"a stream sound in a sprite",
       {MakeTag(kDefineSprite, SpriteBody({MakeTag(kSoundStreamHead2, {0}), frame}))},
       false},
      {"a sound started in a sprite of a sprite",
       {MakeTag(kDefineSprite,
                SpriteBody({MakeTag(kDefineSprite, SpriteBody({MakeTag(kStartSound, {1, 0})}))}))},
       false},
      {"loadSound in a frame script", {MakeTag(kDoAction, Text("s.loadSound(\"a.mp3\")")), frame}, false},
      {"loadsound, lower case, in an init script", {MakeTag(kDoInitAction, Text("loadsound")), frame}, false},
      {"NetStream in a button", {MakeTag(kDefineButton, Text("new NetStream")), frame}, false},
      {"attachAudio in a button's actions", {MakeTag(kDefineButton2, Text("ATTACHAUDIO")), frame}, false},
      {"attachAudio in a clip event", {MakeTag(kPlaceObject2, Text("attachAudio")), frame}, false},
      {"NetStream in a clip event of PlaceObject3",
       {MakeTag(kPlaceObject3, Text("NetStream")), frame},
       false},
      {"loadSound in a sprite's script",
       {MakeTag(kDefineSprite, SpriteBody({MakeTag(kDoAction, Text("loadSound"))})), frame},
       false},
      {"the name outside any script", {MakeTag(kMetadata, Text("loadSound NetStream")), shape, frame}, true},
      {"a sound after End is not played", {frame, MakeTag(kEnd), MakeTag(kDefineSound, {1, 0})}, true},
  };
  for (const Case& c : cases) {
    for (int version : {6, 8}) {
      std::vector<Tag> tags = c.tags;
      // End is added only when a case does not already end with it, so the after-End case keeps
      // its trailing tag.
      if (tags.back().code != kEnd) tags.push_back(MakeTag(kEnd));
      const RewrittenSwf result = Rewrite(swftest::BuildFws(version, tags));
      EXPECT_EQ(result.silent, c.silent) << c.name << ", SWF " << version;
    }
  }
  // Movies the bridge is not given are judged too; ActionScript 3 movies never count as silent.
  EXPECT_TRUE(Rewrite(swftest::BuildFws(4, {shape, frame, MakeTag(kEnd)})).silent);
  EXPECT_FALSE(Rewrite(swftest::BuildFws(4, {MakeTag(kDefineSound, {1, 0}), frame, MakeTag(kEnd)})).silent);
  // The FileAttributes flag alone makes this an ActionScript 3 movie, which is never judged silent
  // even with no sound tag.
  EXPECT_FALSE(
      Rewrite(swftest::BuildFws(9, {MakeTag(kFileAttributes, {0x08, 0, 0, 0}), frame, MakeTag(kEnd)}))
          .silent);
  // Compressed movies are judged by what they hold.
  const Bytes sounding = swftest::BuildFws(8, {MakeTag(kDefineSound, {1, 0}), frame, MakeTag(kEnd)});
  EXPECT_FALSE(Rewrite(swftest::ToCws(sounding)).silent);
  EXPECT_FALSE(Rewrite(swftest::ToZws(sounding)).silent);
  EXPECT_TRUE(Rewrite(swftest::ToCws(Scene(8))).silent);
}

}  // namespace
}  // namespace kelo
