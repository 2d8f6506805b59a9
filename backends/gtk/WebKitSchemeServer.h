// The player's origin on WebKitGTK: a private URI scheme, registered as secure and CORS-enabled on the web
// context, whose requests are answered as the web player says (WebEngineClient::Answer).
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "webplayer/WebEngine.h"

namespace kelo {

inline constexpr const char* kPlayerScheme = "kelo-player";
inline constexpr std::string_view kPlayerOrigin = "kelo-player://app";

// The page's address.
std::string PlayerPageUri();

class WebKitSchemeServer {
 public:
  // What to answer to a request for a path (from the origin) with a method.
  using Resolver = std::function<EngineResource(std::string_view method, std::string_view path)>;

  WebKitSchemeServer(WebKitWebContext* context, Resolver resolve);
  // The context may outlive the server: its requests are then not found.
  ~WebKitSchemeServer();
  WebKitSchemeServer(const WebKitSchemeServer&) = delete;
  WebKitSchemeServer& operator=(const WebKitSchemeServer&) = delete;

 private:
  static void OnRequest(WebKitURISchemeRequest* request, gpointer route);
  void Handle(WebKitURISchemeRequest* request);

  Resolver resolve_;
  struct Route* route_;
};

}  // namespace kelo
