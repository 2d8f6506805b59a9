// The WebKit player's file checks and its emulator configuration; no display needed.
#include "webplayer/PlayerAssets.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "framework/Text.h"
#include "resources/FormLayout.h"
#include "tests/support/Files.h"
#include "tests/support/Sandbox.h"

namespace kelo {
namespace {

namespace fs = std::filesystem;

// The emulator the program was built with.
const fs::path kRuffle = KELO_RUFFLE_DIR;

using test::Sandbox;

// Runs f and returns the message of a kelo Error it throws, or an empty string when f returns
// normally; any other exception passes through. An empty result never contains an expected piece,
// so a check that should have failed makes the EXPECT_NE below fail.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return {};
}

// The files the loader fetches, read off its minified text: every "<hex>.wasm", and the code chunks, whose
// names it builds as "core.ruffle." + {id:"<hash>",...}[id] + ".js".
std::set<std::string> NamedByLoader(const std::string& loader) {
  std::set<std::string> names;
  // Only names of eight or more lowercase hex digits count, so a plain "x.wasm" elsewhere in the
  // text is not taken.
  const std::regex wasm("[0-9a-f]{8,}\\.wasm");
  for (std::sregex_iterator m(loader.begin(), loader.end(), wasm), end; m != end; ++m) names.insert(m->str());
  // The chunk map starts at this exact minified text; without it, only the .wasm names are
  // collected.
  const size_t map = loader.find("\"core.ruffle.\"+{");
  if (map != std::string::npos) {
    // The map runs up to the first '}' after its start; with no '}', find gives npos and substr
    // stops at the end of the text.
    const std::string ids = loader.substr(map, loader.find('}', map) - map);
    // Each quoted hex value after a colon is a chunk hash, e.g. {7:"abcdef12"} yields
    // "core.ruffle.abcdef12.js".
    const std::regex hash(":\"([0-9a-f]{8,})\"");
    for (std::sregex_iterator m(ids.begin(), ids.end(), hash), end; m != end; ++m)
      names.insert("core.ruffle." + (*m)[1].str() + ".js");
  }
  return names;
}

TEST(PlayerAssetsTest, TheBuiltInListHoldsEveryFileTheEmulatorsLoaderFetches) {
  ASSERT_TRUE(fs::exists(kRuffle / "ruffle.js")) << "run tools/setup.sh (npm ci in webplayer/page)";
  const std::set<std::string> named = NamedByLoader(test::ReadFile(kRuffle / "ruffle.js"));
  // A loader in another form would leave this test checking nothing.
  ASSERT_GE(
      std::count_if(named.begin(), named.end(), [](const std::string& n) { return n.ends_with(".wasm"); }),
      1);
  // Together with the .wasm count above, this proves both regexes matched something in this
  // loader.
  ASSERT_GE(
      std::count_if(named.begin(), named.end(), [](const std::string& n) { return n.ends_with(".js"); }), 1);
  std::set<std::string> listed;
  for (std::string_view name : RuffleFiles()) listed.insert(std::string(name));
  EXPECT_TRUE(listed.contains("ruffle.js"));
  for (const std::string& name : named) EXPECT_TRUE(listed.contains(name)) << name << " is not served";

  // CheckRuffleFiles gives one ServedFile per listed name, each pointing into the given folder.
  const std::vector<ServedFile> files = CheckRuffleFiles(kRuffle);
  ASSERT_EQ(files.size(), listed.size());
  for (const ServedFile& f : files) EXPECT_EQ(f.path, kRuffle / f.name);
}

TEST(PlayerAssetsTest, TheBuildTreeIsLaidOutAsAnInstalledPlayer) {
  // The program in the build tree's app/ finds its player as an installed one finds it from bin/.
  const PlayerAssets assets = LocatePlayerAssets(fs::path(KELO_BINARY_DIR) / "app/kelo");
  // Both sides are lexically normalised, so ".." steps in the located path do not make the
  // comparison fail.
  EXPECT_EQ(assets.page_dir, fs::path(KELO_PLAYER_BUILD_DIR).lexically_normal());
  EXPECT_EQ(assets.ruffle_files.size(), RuffleFiles().size());
}

TEST(PlayerAssetsTest, AnIncompleteEmulatorIsRefusedNamingWhatIsMissing) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    const char* expected;  // a piece of the error message
  };
  // Each case damages a fresh copy in a different way; the expected text shows which file the
  // check must name.
  const Case kCases[] = {
      {"no loader", [](const fs::path& d) { fs::remove(d / "ruffle.js"); }, "ruffle.js is missing"},
      {"empty module",
       [](const fs::path& d) {
         // Truncating to zero bytes keeps the file present, so this case shows that an empty
         // module counts as missing.
         for (const auto& e : fs::directory_iterator(d)) {
           if (e.path().extension() == ".wasm") std::ofstream(e.path(), std::ios::trunc);
         }
       },
       ".wasm is missing"},
      {"no chunk",
       [](const fs::path& d) {
         // Only the first chunk found in directory order is removed; the break keeps the other
         // chunks in place.
         for (const auto& e : fs::directory_iterator(d)) {
           if (e.path().filename().string().starts_with("core.ruffle.") && e.path().extension() == ".js") {
             fs::remove(e.path());
             break;
           }
         }
       },
       ".js is missing"},
      {"an empty loader", [](const fs::path& d) { std::ofstream(d / "ruffle.js", std::ios::trunc); },
       "ruffle.js is missing"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new sandbox per case keeps one case's damage from reaching the next.
    Sandbox box;
    const fs::path dir = box.dir() / "ruffle";
    fs::copy(kRuffle, dir);
    c.spoil(dir);
    // If CheckRuffleFiles does not throw, error stays empty and the check below fails.
    const std::string error = ErrorOf([&] { CheckRuffleFiles(dir); });
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  }
}

TEST(PlayerAssetsTest, AnInstalledPlayerIsFoundBesideTheExecutable) {
  Sandbox box;
  // The installed layout puts the player at <prefix>/share/kelo/player, with the executable at
  // <prefix>/bin/kelo.
  const fs::path player = box.dir() / "share/kelo/player";
  fs::create_directories(player);
  fs::copy(kRuffle, player / "ruffle");
  // The page files come from the source tree, and the emulator goes in the player's ruffle
  // subfolder.
  for (std::string_view page : PlayerPageFiles()) {
    fs::copy_file(fs::path(KELO_SOURCE_DIR) / "webplayer/page" / page, player / page);
  }
  const PlayerAssets assets = LocatePlayerAssets(box.dir() / "bin/kelo");
  EXPECT_EQ(assets.page_dir, player.lexically_normal());
  EXPECT_EQ(assets.ruffle_dir, (player / "ruffle").lexically_normal());
}

TEST(PlayerAssetsTest, APlayerFolderWithoutItsPageIsRefused) {
  Sandbox box;
  fs::copy(kRuffle, box.dir() / "ruffle");
  // The given folder holds the emulator but no page files, so the refusal must name player.html.
  const std::string error = ErrorOf([&] { LocatePlayerAssets("/usr/bin/kelo", box.dir()); });
  EXPECT_NE(error.find("player.html is missing"), std::string::npos) << error;
}

TEST(PlayerAssetsTest, JsonStringsEscapeQuotesBackslashesAndControlCharacters) {
  EXPECT_EQ(JsonString("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(JsonString("\r\n\t\x01"), R"("\r\n\t\u0001")");
  // Non-ASCII text passes through as its UTF-8 bytes, unescaped.
  EXPECT_EQ(JsonString("Никотин"), "\"Никотин\"");
}

TEST(PlayerAssetsTest, TheStoredSettingsBecomeTheEmulatorsConfiguration) {
  struct Case {
    const char* name;
    std::function<void(PlayerSettings&)> change;
    std::vector<const char*> expected;
  };
  const Case kCases[] = {
      {"as stored",
       [](PlayerSettings&) {},
       {R"("autoplay":"on")", R"("contextMenu":"on")", R"("quality":"high")", R"("scale":"showAll")",
        R"("allowFullscreen":false)", R"("backgroundColor":null)", R"("allowScriptAccess":true)",
        R"("splashScreen":false)", R"("unmuteOverlay":"hidden")", R"("letterbox":"off")",
        R"("polyfills":false)", R"("openUrlMode":"allow")", R"("preferredRenderer":"canvas")",
        R"("fontSources":["kelo-player://app/fonts/DejaVuSans.ttf"])",
        R"("defaultFonts":{"sans":["DejaVu Sans"])"}},
      {"paused, no menu, no border",
       [](PlayerSettings& s) {
         // playing=false turns into autoplay "off", and menu=false into both contextMenu "off" and
         // "menu":false.
         s.playing = false;
         s.menu = false;
         // The stored "NoBorder" comes out as "noBorder", with a lowercase first letter.
         s.scale = u"NoBorder";
       },
       {R"("autoplay":"off")", R"("contextMenu":"off")", R"("menu":false)", R"("scale":"noBorder")"}},
      {"own background colour",
       [](PlayerSettings& s) { s.bgcolor = u"#FF0000"; },
       {R"("backgroundColor":"#FF0000")"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a copy of the defaults, so one case's change never carries into the
    // next.
    PlayerSettings settings = kPlayerSettings;
    c.change(settings);
    const std::string json = RuffleConfigJson(settings, "kelo-player://app/ruffle/",
                                              {"kelo-player://app/fonts/DejaVuSans.ttf"}, "canvas");
    for (const char* piece : c.expected)
      EXPECT_NE(json.find(piece), std::string::npos) << piece << "\n" << json;
  }
  // Without device fonts the emulator keeps its own fallback faces.
  const std::string bare = RuffleConfigJson(kPlayerSettings, "p/", {}, "");
  // An empty font list leaves out defaultFonts, and an empty renderer name leaves out
  // preferredRenderer.
  EXPECT_EQ(bare.find("defaultFonts"), std::string::npos) << bare;
  EXPECT_EQ(bare.find("preferredRenderer"), std::string::npos) << bare;
}

}  // namespace
}  // namespace kelo
