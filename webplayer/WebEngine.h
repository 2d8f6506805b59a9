// The narrow port a browser engine offers the web player (WebKitGTK, WebView2, and a fake in tests): load
// the player's page, post it a message, answer its resource requests, report its messages and the ends of
// its processes, and place, show and focus the view. Everything above it (the movie, the page's messages,
// the watch, giving up) is WebPlayerHost's, the same for every engine.
//
// Threading: everything runs on the user-interface thread. The engine calls its WebEngineClient from inside
// its own signals and event handlers; from there the client answers a resource request at once and
// otherwise calls nothing of the engine but Post, which queues what it will do for the loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Layout.h"
#include "webplayer/PageServer.h"

namespace kelo {

// Which of the engine's processes ended or hangs, as the engine reports it.
enum class EngineFailure {
  // The browser process (WebView2), or the web context as a whole, is gone with every page of it: the
  // adapter makes a new environment or context when asked to (WebEngine::Renew). An ending of the page.
  BrowserExited,
  // The page's renderer (web process) ended: crashed, killed, out of memory. The page is loaded again. An
  // ending of the page: endings that keep coming give the player up.
  RendererExited,
  // The engine finds the page's renderer hung. Left to the page watch, which knows a silent page by its
  // heartbeat; not an ending.
  RendererUnresponsive,
  // A GPU, utility or other helper process ended; the engine recovers by itself. Logged only.
  HelperExited,
};

// For the log: "browser exited", "renderer exited", ...
std::string_view EngineFailureName(EngineFailure failure);
// Whether the failure ended the page, so that it is loaded again and counts towards giving up.
bool EndsPage(EngineFailure failure);

// The answer to one request of the page for a file of its origin.
struct EngineResource {
  ServedAnswer answer;  // NotFound; File: the adapter reads answer.file; Movie: bytes
  std::shared_ptr<const std::vector<uint8_t>> bytes;  // Movie: the movie's bytes, shared, never changed
};

// What the engine tells the player. Only Answer returns something; every other call is queued by the
// player and acted on from the user-interface loop after the engine's callback has returned.
class WebEngineClient {
 public:
  virtual ~WebEngineClient() = default;
  // The engine can load the page now: at the start once its view exists, and again after Renew.
  virtual void EngineReady() = 0;
  // The engine could not start, or could not make a new environment: the player cannot go on. `reason`
  // is English, for the log.
  virtual void EngineFailed(std::string_view reason) = 0;
  // One message the page posted, as JSON text. The adapter passes on only messages of the player's page.
  virtual void PageMessage(std::string_view json) = 0;
  // The page's own load failed (not a navigation away, which the adapter refuses). `reason` for the log.
  virtual void PageLoadFailed(std::string_view reason) = 0;
  // A navigation or a new window the adapter refused (every one but the page's own load): its address,
  // which the player opens in the user's browser when it is http or https.
  virtual void NavigationRefused(std::string_view url) = 0;
  // One of the engine's processes ended or hangs. `detail` is English, for the log.
  virtual void ProcessFailed(EngineFailure failure, std::string_view detail) = 0;
  // A request of the page for `path` (from the origin, without query) with `method`: answered at once.
  virtual EngineResource Answer(std::string_view method, std::string_view path) = 0;
};

class WebEngine {
 public:
  virtual ~WebEngine() = default;

  // The origin the page is served from, without a trailing slash ("kelo-player://app").
  virtual std::string Origin() const = 0;
  // Called once, first, by the player: the engine reports to `client` from now on, EngineReady first once
  // it can load the page (from inside this call, or later when its view has come up).
  virtual void Attach(WebEngineClient& client) = 0;
  // Loads the player's page (Origin() + kPagePath), anew also when it is there; only this navigation is
  // let through. Before EngineReady it does nothing.
  virtual void LoadPage() = 0;
  // Hands the page one message, as JSON text (transport.js's keloReceive / a web message).
  virtual void PostToPage(const std::string& json) = 0;
  // After BrowserExited: drops the old environment or context and makes a new one; EngineReady (or
  // EngineFailed) follows.
  virtual void Renew() = 0;
  // Ends the page's renderer process, as a crash would (the engine then reports RendererExited). False
  // when this engine cannot.
  virtual bool TerminateRenderer() = 0;
  // Stops for good: no more calls of the client; a page that comes up later is not used, a renderer that
  // merely hangs is ended so that it holds no memory for nothing.
  virtual void Close() = 0;

  // The view: placed at `bounds` inside its window (device pixels) until FillParent, then filling its
  // window's client area and following its size.
  virtual void FillParent() = 0;
  // Gives the view the keyboard.
  virtual void Focus() = 0;
  // Whether the view is on screen now: shown, in a window that is not minimised.
  virtual bool Shown() const = 0;

  // The user-interface loop: runs `task` later from the loop, also from the nested loop of a modal box or
  // of the program's message processing, in the order posted. Tasks still pending when the engine is
  // destroyed never run.
  virtual void Post(std::function<void()> task) = 0;
  // Calls `tick` every `period_ms` from the loop until the engine is destroyed (one ticker; a second call
  // replaces it).
  virtual void SetTicker(int64_t period_ms, std::function<void()> tick) = 0;
  // A monotonic clock, in ms.
  virtual int64_t NowMs() const = 0;
};

}  // namespace kelo
