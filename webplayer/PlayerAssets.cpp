#include "webplayer/PlayerAssets.h"

#include <cctype>
#include <cstdio>
#include <span>
#include <system_error>

#include "framework/Text.h"
#include "webplayer/PageProtocol.h"

namespace kelo {

namespace {

namespace fs = std::filesystem;

// The page and the scripts it loads (webplayer/CMakeLists.txt lists them).
constexpr std::string_view kPageFiles[] = {
#include "PageFiles.inc"
};

// The emulator's loader, code chunks and WebAssembly modules of the release the program was built with.
constexpr std::string_view kRuffleFiles[] = {
#include "RuffleFiles.inc"
};

struct MimeEntry {
  std::string_view extension;
  std::string_view type;
};
constexpr MimeEntry kMimeTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".ttf", "font/ttf"},
    {".swf", "application/x-shockwave-flash"},
};

constexpr int kMaxScriptSeconds = 5;

// The device fonts: the faces of fonts-dejavu-core. The emulator fetches and parses every one for each
// movie, so slanted faces (fonts-dejavu-extra) are left out; italic device text is shown upright.
constexpr std::string_view kFontFiles[] = {
    "DejaVuSans.ttf",       "DejaVuSans-Bold.ttf", "DejaVuSerif.ttf",
    "DejaVuSerif-Bold.ttf", "DejaVuSansMono.ttf",  "DejaVuSansMono-Bold.ttf",
};

bool IsNonEmptyFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && fs::file_size(p, ec) > 0 && !ec;
}

void AppendJsonEntry(std::string& out, std::string_view key, std::string_view json_value) {
  if (out.size() > 1) out += ',';
  out += JsonString(key);
  out += ':';
  out += json_value;
}

std::string Lower(std::u16string_view text) {
  std::string s = ToUtf8(text);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The stored Scale values and the emulator's names for them.
struct ScaleEntry {
  std::string_view stored;  // lower case
  std::string_view ruffle;
};
constexpr ScaleEntry kScales[] = {
    {"showall", "showAll"}, {"noborder", "noBorder"}, {"exactfit", "exactFit"}, {"noscale", "noScale"}};

}  // namespace

std::span<const std::string_view> PlayerPageFiles() { return kPageFiles; }

std::string_view MimeTypeOf(std::string_view name) {
  for (const MimeEntry& e : kMimeTypes) {
    if (name.size() >= e.extension.size() && name.substr(name.size() - e.extension.size()) == e.extension) {
      return e.type;
    }
  }
  return "application/octet-stream";
}

std::span<const std::string_view> RuffleFiles() { return kRuffleFiles; }

std::vector<ServedFile> CheckRuffleFiles(const fs::path& ruffle_dir) {
  std::vector<ServedFile> files;
  for (std::string_view name : kRuffleFiles) {
    const fs::path p = ruffle_dir / name;
    if (!IsNonEmptyFile(p)) throw Error("The player's file " + p.string() + " is missing");
    files.push_back({std::string(name), p});
  }
  return files;
}

std::vector<ServedFile> FindDeviceFonts(const fs::path& font_dir) {
  std::vector<ServedFile> fonts;
  for (std::string_view name : kFontFiles) {
    const fs::path p = font_dir / name;
    if (IsNonEmptyFile(p)) fonts.push_back({std::string(name), p});
  }
  return fonts;
}

PlayerAssets LocatePlayerAssets(const fs::path& executable, const fs::path& override_dir) {
  const fs::path page_dir = override_dir.empty()
                                ? (executable.parent_path() / KELO_PLAYER_INSTALL_RELATIVE).lexically_normal()
                                : override_dir.lexically_normal();
  for (std::string_view page : kPageFiles) {
    if (!IsNonEmptyFile(page_dir / page))
      throw Error("The player's file " + (page_dir / page).string() + " is missing");
  }
  const fs::path ruffle_dir = page_dir / "ruffle";
  return PlayerAssets{page_dir, ruffle_dir, CheckRuffleFiles(ruffle_dir),
                      FindDeviceFonts("/usr/share/fonts/truetype/dejavu")};
}

std::string RuffleConfigJson(const PlayerSettings& settings, std::string_view public_path,
                             const std::vector<std::string>& font_urls, std::string_view renderer) {
  auto flag = [](bool b) { return std::string_view(b ? "true" : "false"); };
  std::string scale = "showAll";
  const std::string stored_scale = Lower(settings.scale);
  for (const ScaleEntry& e : kScales) {
    if (e.stored == stored_scale) scale = e.ruffle;
  }
  std::string out = "{";
  // The bridge that carries SetVariable into the movie needs script access; the emulator has no loop
  // switch of its own and, like the control with Loop on, plays a movie's timeline round and round.
  AppendJsonEntry(out, "allowScriptAccess", "true");
  AppendJsonEntry(out, "autoplay", JsonString(settings.playing ? "on" : "off"));
  AppendJsonEntry(out, "quality", JsonString(settings.quality.empty() ? "high" : Lower(settings.quality)));
  AppendJsonEntry(out, "scale", JsonString(scale));
  AppendJsonEntry(out, "salign", JsonString(Lower(settings.salign)));
  AppendJsonEntry(out, "wmode", JsonString(settings.wmode.empty() ? "window" : Lower(settings.wmode)));
  AppendJsonEntry(out, "menu", flag(settings.menu));
  AppendJsonEntry(out, "contextMenu", JsonString(settings.menu ? "on" : "off"));
  AppendJsonEntry(out, "allowFullscreen", flag(settings.allow_full_screen));
  AppendJsonEntry(out, "backgroundColor",
                  settings.bgcolor.empty() ? std::string("null") : JsonString(ToUtf8(settings.bgcolor)));
  if (!settings.base.empty()) AppendJsonEntry(out, "base", JsonString(ToUtf8(settings.base)));
  if (!settings.flash_vars.empty())
    AppendJsonEntry(out, "parameters", JsonString(ToUtf8(settings.flash_vars)));
  AppendJsonEntry(out, "allowNetworking",
                  JsonString(settings.allow_networking.empty() ? "all" : Lower(settings.allow_networking)));
  // The emulator's own chrome stays hidden: no splash, no loading bar, no unmute button, no banners.
  AppendJsonEntry(out, "splashScreen", "false");
  AppendJsonEntry(out, "preloader", "false");
  AppendJsonEntry(out, "unmuteOverlay", JsonString("hidden"));
  AppendJsonEntry(out, "letterbox", JsonString("off"));
  AppendJsonEntry(out, "polyfills", "false");
  AppendJsonEntry(out, "warnOnUnsupportedContent", "false");
  AppendJsonEntry(out, "showSwfDownload", "false");
  AppendJsonEntry(out, "logLevel", JsonString("error"));
  // A script that runs longer than this is stopped by the emulator, as the Flash player stops one
  // (Flash's own limit is 15 s), so that a movie's endless loop leaves the page answering.
  AppendJsonEntry(out, "maxExecutionDuration", std::to_string(kMaxScriptSeconds));
  // Links a movie opens are let through to the page, whose host hands web addresses to the user's
  // browser and refuses every other navigation.
  AppendJsonEntry(out, "openUrlMode", JsonString("allow"));
  AppendJsonEntry(out, "publicPath", JsonString(public_path));
  if (!renderer.empty()) AppendJsonEntry(out, "preferredRenderer", JsonString(renderer));
  std::string fonts = "[";
  for (const std::string& url : font_urls) {
    if (fonts.size() > 1) fonts += ',';
    fonts += JsonString(url);
  }
  fonts += ']';
  AppendJsonEntry(out, "fontSources", fonts);
  if (!font_urls.empty()) {
    AppendJsonEntry(out, "defaultFonts",
                    R"({"sans":["DejaVu Sans"],"serif":["DejaVu Serif"],"typewriter":["DejaVu Sans Mono"]})");
  }
  return out + "}";
}

}  // namespace kelo
