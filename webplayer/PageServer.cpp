/*
 * Maps a request's method and path to what the host should send: only GET is answered. Page files
 * are served only between OpenPage and PageReady, emulator files and fonts by exact name from the
 * asset lists, and a movie only for the current id once per ArmMovie. ResponseHeaders then gives
 * the headers for that answer.
 */
#include "webplayer/PageServer.h"

#include <algorithm>
#include <optional>

namespace kelo {

namespace {

// The rest of the path after prefix: "/fonts/DejaVuSans.ttf" with "/fonts/" gives
// "DejaVuSans.ttf".
std::optional<std::string_view> Tail(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix)) return std::nullopt;
  return path.substr(prefix.size());
}

ServedAnswer Served(const std::vector<ServedFile>& files, std::string_view name) {
  const auto file =
      std::find_if(files.begin(), files.end(), [&](const ServedFile& f) { return f.name == name; });
  // An empty brace list is Source::NotFound with no file.
  if (file == files.end()) return {};
  return {ServedAnswer::Source::File, file->path, 0, MimeTypeOf(file->name), false};
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ResponseHeaders(const ServedAnswer& answer,
                                                                 uint64_t length) {
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", std::string(answer.mime)},
      {"Content-Length", std::to_string(length)},
      {"X-Content-Type-Options", "nosniff"},
      {"Cache-Control", "no-store"},
  };
  if (answer.page) headers.emplace_back("Content-Security-Policy", std::string(kPageSecurityPolicy));
  return headers;
}

std::string MoviePath(uint64_t id) { return "/movie/" + std::to_string(id) + ".swf"; }

std::vector<std::string> FontPaths(const PlayerAssets& assets) {
  std::vector<std::string> paths;
  for (const ServedFile& f : assets.fonts) paths.push_back("/fonts/" + f.name);
  return paths;
}

ServedAnswer PageServer::Resolve(std::string_view method, std::string_view path) {
  if (method != "GET") return {};
  if (auto name = Tail(path, "/")) {
    const auto pages = PlayerPageFiles();
    if (std::find(pages.begin(), pages.end(), *name) != pages.end()) {
      // A page file's name while the page is closed is not found outright, without trying the
      // other prefixes.
      if (!page_open_) return {};
      return {ServedAnswer::Source::File, assets_.page_dir / *name, 0, MimeTypeOf(*name), path == kPagePath};
    }
  }
  if (auto name = Tail(path, kRufflePath)) return Served(assets_.ruffle_files, *name);
  if (auto name = Tail(path, "/fonts/")) return Served(assets_.fonts, *name);
  if (path.starts_with("/movie/")) {
    // Only the current movie, by its id, once for each load: the page never names a file, and a movie's
    // scripts read no movie.
    if (!movie_armed_ || path != MoviePath(movie_)) return {};
    // Disarm, so a second fetch of the same path is not found until ArmMovie; e.g. movie 7 is
    // served at "/movie/7.swf" once.
    movie_armed_ = false;
    return {ServedAnswer::Source::Movie, {}, movie_, MimeTypeOf(".swf"), false};
  }
  return {};
}

}  // namespace kelo
