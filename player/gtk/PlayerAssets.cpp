/*
 * Finds and checks the files the GTK player serves to its web page, and builds the emulator's
 * configuration. LocatePlayerAssets tries one or more candidate folders. In each it requires the
 * page files, then CheckRuffleFiles reads ruffle.js, pulls from its text the WebAssembly and
 * code-chunk file names it refers to, and requires each one. FindDeviceFonts adds whichever listed
 * fonts exist in a fixed folder. MimeTypeOf gives a content type for a served name.
 * RuffleConfigJson turns the player settings into one JSON object, using JsonString for escaping
 * and AppendJsonEntry for the separating commas. Failures arrive as Error with a message that
 * names the file.
 */
#include "player/gtk/PlayerAssets.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <span>
#include <system_error>

#include "framework/Text.h"

namespace kelo {

namespace {

namespace fs = std::filesystem;

// Each of these must be a non-empty file in a candidate's page folder.
constexpr std::string_view kPageFiles[] = {"player.html", "shared-audio.js", "paint.js", "player.js"};

struct MimeEntry {
  std::string_view extension;
  std::string_view type;
};
// Matched as a case-sensitive suffix, and the first match wins.
constexpr MimeEntry kMimeTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".ttf", "font/ttf"},
    {".swf", "application/x-shockwave-flash"},
};

// The device fonts: the faces of fonts-dejavu-core. The emulator fetches and parses every one for each
// movie, so slanted faces (fonts-dejavu-extra) are left out; italic device text is shown upright.
constexpr std::string_view kFontFiles[] = {
    "DejaVuSans.ttf",       "DejaVuSans-Bold.ttf", "DejaVuSerif.ttf",
    "DejaVuSerif-Bold.ttf", "DejaVuSansMono.ttf",  "DejaVuSansMono-Bold.ttf",
};

// The error_code overloads keep this from throwing. A failed file_size returns a huge value, so
// the final check of ec is what rejects that case.
bool IsNonEmptyFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && fs::file_size(p, ec) > 0 && !ec;
}

bool IsHex(std::string_view s) {
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  // An empty string is not counted as hex.
  return !s.empty();
}

std::string ReadText(const fs::path& p) {
  // Binary mode keeps the file's bytes exactly as they are.
  std::ifstream in(p, std::ios::binary);
  if (!in) throw Error("The player's file " + p.string() + " cannot be read");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file names of the form <hex>.wasm that the loader refers to.
std::set<std::string> WasmNames(std::string_view loader) {
  std::set<std::string> names;
  constexpr std::string_view kExt = ".wasm";
  // Each search restarts one byte after the last hit, so every ".wasm" in the text is looked at.
  for (size_t at = loader.find(kExt); at != std::string_view::npos; at = loader.find(kExt, at + 1)) {
    size_t begin = at;
    while (begin > 0 && std::isxdigit(static_cast<unsigned char>(loader[begin - 1]))) --begin;
    // At least 8 hex digits must come before ".wasm". "x.wasm" has none and is skipped, while
    // "0123abcd.wasm" is kept.
    if (at - begin >= 8) names.insert(std::string(loader.substr(begin, at - begin + kExt.size())));
  }
  return names;
}

// The code chunks: the loader builds their names as "core.ruffle." + {id:"<hash>",...}[id] + ".js".
std::set<std::string> ChunkNames(std::string_view loader) {
  std::set<std::string> names;
  constexpr std::string_view kPrefix = "\"core.ruffle.\"+{";
  const size_t start = loader.find(kPrefix);
  if (start == std::string_view::npos) return names;
  const size_t end = loader.find('}', start);
  if (end == std::string_view::npos) return names;
  // The map is the text between this prefix and the first "}" after it.
  const std::string_view map = loader.substr(start + kPrefix.size(), end - start - kPrefix.size());
  // Goes through the quoted strings in the map one pair of quotes at a time. Only strings made
  // wholly of hex digits become chunk names.
  for (size_t q = map.find('"'); q != std::string_view::npos; q = map.find('"', q + 1)) {
    const size_t close = map.find('"', q + 1);
    if (close == std::string_view::npos) break;
    const std::string_view hash = map.substr(q + 1, close - q - 1);
    if (IsHex(hash)) names.insert("core.ruffle." + std::string(hash) + ".js");
    q = close;
  }
  return names;
}

struct Candidate {
  fs::path page_dir;
  fs::path ruffle_dir;
};

void AppendJsonEntry(std::string& out, std::string_view key, std::string_view json_value) {
  // `out` starts as "{", so a size above 1 means an entry is already there and a comma is needed.
  // `json_value` must already be valid JSON.
  if (out.size() > 1) out += ',';
  out += JsonString(key);
  out += ':';
  out += json_value;
}

std::string Lower(std::u16string_view text) {
  std::string s = ToUtf8(text);
  // Lowers the UTF-8 text byte by byte.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The stored Scale values and the emulator's names for them.
struct ScaleEntry {
  std::string_view stored;  // lower case
  std::string_view ruffle;
};
// A stored value not in this table leaves the scale at showAll.
constexpr ScaleEntry kScales[] = {
    {"showall", "showAll"}, {"noborder", "noBorder"}, {"exactfit", "exactFit"}, {"noscale", "noScale"}};

}  // namespace

std::span<const std::string_view> PlayerPageFiles() { return kPageFiles; }

std::string_view MimeTypeOf(std::string_view name) {
  for (const MimeEntry& e : kMimeTypes) {
    // "player.js" gives the JavaScript type, and an unknown name such as "x.bin" gives
    // octet-stream.
    if (name.size() >= e.extension.size() && name.substr(name.size() - e.extension.size()) == e.extension) {
      return e.type;
    }
  }
  return "application/octet-stream";
}

std::vector<ServedFile> CheckRuffleFiles(const fs::path& ruffle_dir) {
  const fs::path loader_path = ruffle_dir / "ruffle.js";
  if (!IsNonEmptyFile(loader_path)) throw Error("The player's file " + loader_path.string() + " is missing");
  const std::string loader = ReadText(loader_path);
  std::set<std::string> names = WasmNames(loader);
  // Throws when the loader names no module or no chunk, before any file is checked.
  if (names.empty())
    throw Error("The player's file " + loader_path.string() + " names no WebAssembly module");
  const std::set<std::string> chunks = ChunkNames(loader);
  if (chunks.empty()) throw Error("The player's file " + loader_path.string() + " names no code chunk");
  // Putting the names into one set removes duplicates and sorts them, so the result is ordered by
  // name and includes ruffle.js itself.
  names.insert(chunks.begin(), chunks.end());
  names.insert("ruffle.js");
  std::vector<ServedFile> files;
  for (const std::string& name : names) {
    const fs::path p = ruffle_dir / name;
    if (!IsNonEmptyFile(p)) throw Error("The player's file " + p.string() + " is missing");
    files.push_back({name, p});
  }
  return files;
}

std::vector<ServedFile> FindDeviceFonts(const fs::path& font_dir) {
  std::vector<ServedFile> fonts;
  for (std::string_view name : kFontFiles) {
    const fs::path p = font_dir / name;
    // A missing font is skipped, so the list can be empty.
    if (IsNonEmptyFile(p)) fonts.push_back({std::string(name), p});
  }
  return fonts;
}

PlayerAssets LocatePlayerAssets(const fs::path& executable, const fs::path& override_dir) {
  std::vector<Candidate> candidates;
  // An override folder is the only candidate. Without one, the installed folder next to the
  // executable is tried first, then the source tree.
  if (!override_dir.empty()) {
    candidates.push_back({override_dir, override_dir / "ruffle"});
  } else {
    const fs::path installed = (executable.parent_path() / KELO_PLAYER_INSTALL_RELATIVE).lexically_normal();
    candidates.push_back({installed, installed / "ruffle"});
    const fs::path source = KELO_PLAYER_WEB_SOURCE_DIR;
    candidates.push_back({source, source / "node_modules" / "@ruffle-rs" / "ruffle"});
  }
  std::string first_problem;
  for (const Candidate& c : candidates) {
    std::string problem;
    for (std::string_view page : kPageFiles) {
      if (!IsNonEmptyFile(c.page_dir / page)) {
        problem = "The player's file " + (c.page_dir / page).string() + " is missing";
        break;
      }
    }
    // The first candidate that has all its page files decides the outcome: either its assets, or
    // its error replacing any earlier message.
    if (problem.empty()) {
      try {
        PlayerAssets assets{c.page_dir.lexically_normal(), c.ruffle_dir.lexically_normal(),
                            CheckRuffleFiles(c.ruffle_dir),
                            FindDeviceFonts("/usr/share/fonts/truetype/dejavu")};
        return assets;
      } catch (const Error& e) {
        problem = e.what();
      }
      // A folder with the page but an incomplete emulator says more than a folder that is not there.
      first_problem = problem;
      break;
    }
    // When no candidate has its page files, the message reported is the first candidate's.
    if (first_problem.empty()) first_problem = problem;
  }
  throw Error(first_problem);
}

std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", u);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string RuffleConfigJson(const PlayerSettings& settings, std::string_view public_path,
                             const std::vector<std::string>& font_urls, std::string_view renderer) {
  auto flag = [](bool b) { return std::string_view(b ? "true" : "false"); };
  // The default when the stored Scale is empty or unknown.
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
  // Empty settings fall back to fixed defaults: high quality, window mode and full networking.
  AppendJsonEntry(out, "quality", JsonString(settings.quality.empty() ? "high" : Lower(settings.quality)));
  AppendJsonEntry(out, "scale", JsonString(scale));
  AppendJsonEntry(out, "salign", JsonString(Lower(settings.salign)));
  AppendJsonEntry(out, "wmode", JsonString(settings.wmode.empty() ? "window" : Lower(settings.wmode)));
  AppendJsonEntry(out, "menu", flag(settings.menu));
  AppendJsonEntry(out, "contextMenu", JsonString(settings.menu ? "on" : "off"));
  AppendJsonEntry(out, "allowFullscreen", flag(settings.allow_full_screen));
  // JSON null when no background colour is stored.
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
  // Links a movie opens are let through to the page, whose host hands web addresses to the user's
  // browser and refuses every other navigation.
  AppendJsonEntry(out, "openUrlMode", JsonString("allow"));
  AppendJsonEntry(out, "publicPath", JsonString(public_path));
  if (!renderer.empty()) AppendJsonEntry(out, "preferredRenderer", JsonString(renderer));
  // fontSources is always written, as [] when there are no fonts.
  std::string fonts = "[";
  for (const std::string& url : font_urls) {
    if (fonts.size() > 1) fonts += ',';
    fonts += JsonString(url);
  }
  fonts += ']';
  AppendJsonEntry(out, "fontSources", fonts);
  // defaultFonts is written only when at least one font URL is given.
  if (!font_urls.empty()) {
    AppendJsonEntry(out, "defaultFonts",
                    R"({"sans":["DejaVu Sans"],"serif":["DejaVu Serif"],"typewriter":["DejaVu Sans Mono"]})");
  }
  return out + "}";
}

}  // namespace kelo
