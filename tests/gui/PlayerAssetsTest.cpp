// The WebKit player's file checks and its emulator configuration; no display needed.
#include "backends/gtk/PlayerAssets.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "framework/Text.h"
#include "tests/support/Sandbox.h"

namespace kelo {
namespace {

namespace fs = std::filesystem;

const fs::path kRuffle = fs::path(KELO_SOURCE_DIR) / "backends/gtk/web/node_modules/@ruffle-rs/ruffle";

using test::Sandbox;

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return {};
}

TEST(PlayerAssetsTest, TheInstalledEmulatorIsCompleteAndEveryFileItNamesIsServed) {
  ASSERT_TRUE(fs::exists(kRuffle / "ruffle.js")) << "run tools/setup.sh (npm ci in backends/gtk/web)";
  const std::vector<ServedFile> files = CheckRuffleFiles(kRuffle);
  int wasm = 0, chunks = 0, loader = 0;
  for (const ServedFile& f : files) {
    EXPECT_TRUE(fs::is_regular_file(f.path)) << f.name;
    wasm += f.name.ends_with(".wasm");
    chunks += f.name.starts_with("core.ruffle.") && f.name.ends_with(".js");
    loader += f.name == "ruffle.js";
  }
  EXPECT_EQ(loader, 1);
  EXPECT_GE(wasm, 1);
  EXPECT_GE(chunks, 1);
}

TEST(PlayerAssetsTest, AnIncompleteEmulatorIsRefusedNamingWhatIsMissing) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    const char* expected;  // a piece of the error message
  };
  const Case kCases[] = {
      {"no loader", [](const fs::path& d) { fs::remove(d / "ruffle.js"); }, "ruffle.js is missing"},
      {"empty module",
       [](const fs::path& d) {
         for (const auto& e : fs::directory_iterator(d)) {
           if (e.path().extension() == ".wasm") std::ofstream(e.path(), std::ios::trunc);
         }
       },
       ".wasm is missing"},
      {"no chunk",
       [](const fs::path& d) {
         for (const auto& e : fs::directory_iterator(d)) {
           if (e.path().filename().string().starts_with("core.ruffle.") && e.path().extension() == ".js") {
             fs::remove(e.path());
             break;
           }
         }
       },
       ".js is missing"},
      {"a loader naming nothing", [](const fs::path& d) { std::ofstream(d / "ruffle.js") << "/* empty */"; },
       "names no WebAssembly module"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    const fs::path dir = box.dir() / "ruffle";
    fs::copy(kRuffle, dir);
    c.spoil(dir);
    const std::string error = ErrorOf([&] { CheckRuffleFiles(dir); });
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  }
}

TEST(PlayerAssetsTest, AnInstalledPlayerIsFoundBesideTheExecutable) {
  Sandbox box;
  const fs::path player = box.dir() / "share/kelo/player";
  fs::create_directories(player);
  fs::copy(kRuffle, player / "ruffle");
  for (std::string_view page : PlayerPageFiles()) {
    fs::copy_file(fs::path(KELO_SOURCE_DIR) / "backends/gtk/web" / page, player / page);
  }
  const PlayerAssets assets = LocatePlayerAssets(box.dir() / "bin/kelo");
  EXPECT_EQ(assets.page_dir, player.lexically_normal());
  EXPECT_EQ(assets.ruffle_dir, (player / "ruffle").lexically_normal());
}

TEST(PlayerAssetsTest, APlayerFolderWithoutItsPageIsRefused) {
  Sandbox box;
  fs::copy(kRuffle, box.dir() / "ruffle");
  const std::string error = ErrorOf([&] { LocatePlayerAssets("/usr/bin/kelo", box.dir()); });
  EXPECT_NE(error.find("player.html is missing"), std::string::npos) << error;
}

TEST(PlayerAssetsTest, JsonStringsEscapeQuotesBackslashesAndControlCharacters) {
  EXPECT_EQ(JsonString("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(JsonString("\r\n\t\x01"), R"("\r\n\t\u0001")");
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
         s.playing = false;
         s.menu = false;
         s.scale = u"NoBorder";
       },
       {R"("autoplay":"off")", R"("contextMenu":"off")", R"("menu":false)", R"("scale":"noBorder")"}},
      {"own background colour",
       [](PlayerSettings& s) { s.bgcolor = u"#FF0000"; },
       {R"("backgroundColor":"#FF0000")"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    PlayerSettings settings = kPlayerSettings;
    c.change(settings);
    const std::string json = RuffleConfigJson(settings, "kelo-player://app/ruffle/",
                                              {"kelo-player://app/fonts/DejaVuSans.ttf"}, "canvas");
    for (const char* piece : c.expected)
      EXPECT_NE(json.find(piece), std::string::npos) << piece << "\n" << json;
  }
  // Without device fonts the emulator keeps its own fallback faces.
  const std::string bare = RuffleConfigJson(kPlayerSettings, "p/", {}, "");
  EXPECT_EQ(bare.find("defaultFonts"), std::string::npos) << bare;
  EXPECT_EQ(bare.find("preferredRenderer"), std::string::npos) << bare;
}

}  // namespace
}  // namespace kelo
