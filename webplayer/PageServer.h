// What the player's origin serves, for both hosts (a URI scheme on WebKit, WebResourceRequested on
// WebView2): the page's own files while the host loads the page, the emulator's files and the device fonts,
// and the current movie once for each time the page is told to load it. Everything else is not found. The
// host does the reading and the answering; this says what and with which headers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "webplayer/PlayerAssets.h"

namespace kelo {

// The page runs only its own scripts and the emulator's WebAssembly: no inline or javascript: code (a
// movie's getURL("javascript:...") is refused here), no eval, no fetches from elsewhere.
inline constexpr std::string_view kPageSecurityPolicy =
    "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; media-src 'self' data: blob:; font-src 'self' data:; "
    "connect-src 'self' data: blob:; worker-src 'self' blob:; base-uri 'none'; form-action http: https:";

// The page's address, relative to the origin.
inline constexpr std::string_view kPagePath = "/player.html";

struct ServedAnswer {
  enum class Source { NotFound, File, Movie };
  Source source = Source::NotFound;
  std::filesystem::path file;  // Source::File
  uint64_t movie = 0;          // Source::Movie: its id
  std::string_view mime;
  bool page = false;  // the page itself: it carries the security policy
};

// The response headers of a served answer of `length` bytes: the type (also as a header, which
// WebAssembly.instantiateStreaming reads), the length, nosniff, no-store, and for the page its policy.
std::vector<std::pair<std::string, std::string>> ResponseHeaders(const ServedAnswer& answer, uint64_t length);

// The address of a movie, relative to the origin.
std::string MoviePath(uint64_t id);
// The addresses of the device fonts, relative to the origin.
std::vector<std::string> FontPaths(const PlayerAssets& assets);
// The emulator's own files' folder, relative to the origin.
inline constexpr std::string_view kRufflePath = "/ruffle/";

class PageServer {
 public:
  explicit PageServer(const PlayerAssets& assets) : assets_(assets) {}

  // The host loads the page now: its own files are served until PageReady.
  void OpenPage() { page_open_ = true; }
  // The page has run: it has every file of its own, and a movie's script gets none of them.
  void PageReady() { page_open_ = false; }
  // The movie that is current from now on (0: none). Earlier ids are gone.
  void SetMovie(uint64_t id) {
    movie_ = id;
    movie_armed_ = false;
  }
  // The page is told to load the current movie: one fetch of it is answered.
  void ArmMovie() { movie_armed_ = movie_ != 0; }

  // What to answer to a request for `path` (the address's path, from the origin) with `method`.
  ServedAnswer Resolve(std::string_view method, std::string_view path);

 private:
  const PlayerAssets& assets_;
  bool page_open_ = false;
  uint64_t movie_ = 0;
  bool movie_armed_ = false;
};

}  // namespace kelo
