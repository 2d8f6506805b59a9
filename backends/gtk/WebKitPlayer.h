// The Flash player on WebKitGTK: the web player (webplayer/WebPlayerHost) over a WebKit web view, which
// shows the player's page (webplayer/page) with the Flash emulator Ruffle. The page, the emulator, the
// device fonts and the current movie are served from a private URI scheme; nothing else can be fetched or
// navigated to. This file is the engine's adapter: everything above the engine is the host's.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "framework/Layout.h"
#include "webplayer/PageWatch.h"
#include "webplayer/PlayerAssets.h"
#include "webplayer/WebPlayerHost.h"

namespace kelo {

// Tunes the JavaScript engine of the web processes that WebKit starts later, through their environment: the
// emulator's WebAssembly is left longer in the quick baseline compiler before the optimising one takes
// it over. At start-up the optimising compiler would otherwise occupy both cores while the first movie is
// being built, which delays its first frame by ≈ 1.3 s (bench/player/README.md); hot code is still
// optimised later. A value the user has set in the environment is kept. Call before any thread starts.
void PrepareWebEngine();

struct WebKitPlayerOptions {
  PlayerAssets assets;
  std::string renderer{kDefaultRenderer};
  Rgb background;        // shown where no movie is
  ControlBounds bounds;  // in device pixels, inside the window, until AlignToClient
  // Receives the http and https addresses a movie opens; every other address is refused.
  std::function<void(const UString& url)> open_url;
  // How long the page may take to come up, stay silent, or take to show a movie's first frame, before the
  // player is given up.
  PageWatchLimits watch;
};

class WebKitEngine;

class WebKitPlayer final : public WebPlayerHost {
 public:
  // Puts the view into `window` (a window without a child) and starts loading the page and the emulator
  // without waiting for them (WebPlayerHost says what follows).
  WebKitPlayer(GtkWindow* window, const PlayerSettings& settings, WebKitPlayerOptions options);
  ~WebKitPlayer() override;

  GtkWidget* widget() const;
  // Ends the web process as a crash would, to see the player come back.
  void TerminateWebProcessForTest() { CrashRendererForTest(); }
  // Whether the program runs inside a signal of WebKit now (it never should: the host queues).
  bool InEngineCallbackForTest() const;
  // Runs a script in the page and hands its result, as text, to `done` (empty on failure).
  void EvaluateForTest(const std::string& script, std::function<void(std::string)> done);

 private:
  WebKitPlayer(std::unique_ptr<WebKitEngine> engine, const PlayerSettings& settings,
               WebKitPlayerOptions&& options);
  WebKitEngine* web_ = nullptr;  // owned by the host
};

}  // namespace kelo
