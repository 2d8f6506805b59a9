// The player's origin on WebKitGTK: a private URI scheme, registered as secure and CORS-enabled on the web
// context, whose requests are answered as the web player's PageServer says.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "webplayer/PageServer.h"

namespace kelo {

inline constexpr const char* kPlayerScheme = "kelo-player";
inline constexpr std::string_view kPlayerOrigin = "kelo-player://app";

// The page's address.
std::string PlayerPageUri();

class WebKitSchemeServer {
 public:
  // The bytes of the movie with this id (a new reference), or null when it is not the player's movie.
  using MovieBytes = std::function<GBytes*(uint64_t id)>;

  WebKitSchemeServer(WebKitWebContext* context, PageServer& server, MovieBytes movie);
  // The context may outlive the server: its requests are then not found.
  ~WebKitSchemeServer();
  WebKitSchemeServer(const WebKitSchemeServer&) = delete;
  WebKitSchemeServer& operator=(const WebKitSchemeServer&) = delete;

 private:
  static void OnRequest(WebKitURISchemeRequest* request, gpointer route);
  void Handle(WebKitURISchemeRequest* request);

  PageServer& server_;
  MovieBytes movie_;
  struct Route* route_;
};

}  // namespace kelo
