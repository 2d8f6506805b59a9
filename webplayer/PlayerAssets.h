// The files the web player serves to its page, and the emulator's configuration, for both hosts (WebKitGTK
// and WebView2). Plain C++: nothing here needs a browser engine, so it is tested without a display.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Layout.h"
#include "webplayer/PageProtocol.h"

namespace kelo {

// One file the page may fetch: its name in the URL and where it lies.
struct ServedFile {
  std::string name;
  std::filesystem::path path;
};

struct PlayerAssets {
  std::filesystem::path page_dir;    // the page's own files (PlayerPageFiles)
  std::filesystem::path ruffle_dir;  // ruffle.js, its code chunks and its WebAssembly modules
  std::vector<ServedFile> ruffle_files;
  std::vector<ServedFile> fonts;  // the device fonts that are present; may be empty
};

// The page's own files, served from PlayerAssets::page_dir: player.html and the scripts it loads.
std::span<const std::string_view> PlayerPageFiles();

// Where the page and the emulator lie: beside the executable's bin/ folder, <prefix>/share/kelo/player with
// the emulator in its ruffle/ folder (the build tree has the same layout around app/). `override_dir`, when
// not empty, is the folder looked at instead, laid out the same way. Throws kelo::Error naming the first
// file that is missing.
PlayerAssets LocatePlayerAssets(const std::filesystem::path& executable,
                                const std::filesystem::path& override_dir = {});

// The names of the emulator's files the page may fetch: those of the Ruffle release the program was built
// with (ruffle.js, its code chunks and its WebAssembly modules), fixed at build time.
std::span<const std::string_view> RuffleFiles();

// Every file of RuffleFiles() in `ruffle_dir`. Throws kelo::Error naming the first one that is missing or
// empty.
std::vector<ServedFile> CheckRuffleFiles(const std::filesystem::path& ruffle_dir);

// The device fonts offered to movies, from `font_dir` (Debian's fonts-dejavu-core); absent ones are skipped.
std::vector<ServedFile> FindDeviceFonts(const std::filesystem::path& font_dir);

// The renderer the emulator is asked for, by both hosts. On software GL (no GPU) its canvas renderer takes
// less CPU and memory than the WebGL ones and paints a new movie sooner (bench/player/README.md); left to
// its own choice without a GPU, the emulator also puts a warning box over the movie that takes its clicks.
inline constexpr std::string_view kDefaultRenderer = "canvas";

// The MIME type of a served file, from its name's extension.
std::string_view MimeTypeOf(std::string_view name);

// The emulator's configuration for a movie (JSON object text) from the control's stored settings.
// `public_path` is where the emulator fetches its own files, `font_urls` the device fonts' addresses,
// `renderer` the preferred renderer ("canvas", "webgl", "wgpu-webgl"; empty: the emulator's choice).
std::string RuffleConfigJson(const PlayerSettings& settings, std::string_view public_path,
                             const std::vector<std::string>& font_urls, std::string_view renderer);

}  // namespace kelo
