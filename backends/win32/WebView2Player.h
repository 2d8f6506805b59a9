// The Flash player on Windows: the web player (webplayer/WebPlayerHost) over the WebView2 runtime, which
// shows the program's own web page (webplayer/page) with the Flash emulator Ruffle. The page, the emulator,
// the device fonts and the current movie are served from one origin through WebResourceRequested; nothing
// else can be fetched, navigated to or opened in a window of its own, and every permission is denied. This
// file is the engine's adapter: everything above the engine is the host's, as on Linux.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "backends/win32/WebView2Runtime.h"
#include "backends/win32/Win32Platform.h"
#include "framework/Layout.h"
#include "framework/ShockwaveFlash.h"
#include "webplayer/PageWatch.h"
#include "webplayer/PlayerAssets.h"

namespace kelo {

// The origin the page and its files are served from. A name under .example is never a real site.
inline constexpr std::wstring_view kWebView2Origin = L"https://kelo.example";

struct WebView2PlayerOptions {
  WebView2Runtime runtime;
  std::wstring user_data_folder;  // %LOCALAPPDATA%\KELO\WebView2
  PlayerAssets assets;
  Rgb background;        // shown where no movie is
  ControlBounds bounds;  // in physical pixels, inside the window, until AlignToClient
  // Receives the http and https addresses a movie opens; every other address is refused.
  std::function<void(const UString& url)> open_url;
  // How long the page may take to come up, stay silent and take to show a movie's first frame, and how
  // often its page may end, before the player is given up.
  PageWatchLimits watch;
};

// Starts the runtime and returns at once: the environment, the web view and the page come up from the
// message loop, and a movie and variables set meanwhile are passed on when the page is ready. Throws
// PlayerUnavailable when the runtime refuses to start; a runtime that fails later, a view that refuses a
// registration it needs, or a page that does not come up, stops answering or keeps ending give the player
// up (the gone event).
std::unique_ptr<TShockwaveFlash> CreateWebView2Player(Win32Platform& platform, Win32Window& parent,
                                                      const PlayerSettings& settings,
                                                      WebView2PlayerOptions options);

}  // namespace kelo
