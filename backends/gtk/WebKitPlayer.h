// The Flash player on WebKitGTK: a web view showing the web player's page (webplayer/page), which runs the
// Flash emulator Ruffle. The page, the emulator, the device fonts and the current movie are served from a
// private URI scheme; nothing else can be fetched or navigated to.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/Layout.h"
#include "framework/ShockwaveFlash.h"
#include "webplayer/PageProtocol.h"
#include "webplayer/PageServer.h"
#include "webplayer/PageWatch.h"
#include "webplayer/PlayerAssets.h"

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

class WebKitSchemeServer;
class WebKitNavigation;
class WebKitPageChannel;
class WebProcessSupervisor;

class WebKitPlayer final : public TShockwaveFlash {
 public:
  // Puts the view into `window` (a window without a child) and starts loading the page and the emulator
  // without waiting for them: a movie, variables and a notice set before the page is ready are passed on
  // when it is. A page that does not come up in time, stops answering, shows a movie's first frame not in
  // time, or whose web process keeps ending, gives the player up: its web process is ended, a page that
  // comes up late is not used, the player stays empty, and the gone event tells the program once.
  WebKitPlayer(GtkWindow* window, const PlayerSettings& settings, WebKitPlayerOptions options);
  ~WebKitPlayer() override;
  WebKitPlayer(const WebKitPlayer&) = delete;
  WebKitPlayer& operator=(const WebKitPlayer&) = delete;

  void SetMovie(const UString& path) override;
  void SetVariable(const UString& name, const UString& value) override;
  void AlignToClient() override;
  void ShowNotice(const PlayerNotice& notice) override;
  void ShowHint(const UString& text) override;
  void TakeFocus() override;

  GtkWidget* widget() const { return view_; }
  // Plays the movie file as it is, without the rewriter (so without SetVariable), to compare the two.
  void SetMovieUnpatchedForTest(const UString& path);
  // Ends the web process as a crash would, to see the player come back.
  void TerminateWebProcessForTest();
  bool CrashRendererForTest() override {
    TerminateWebProcessForTest();
    return true;
  }
  // Runs a script in the page and hands its result, as text, to `done` (empty on failure).
  void EvaluateForTest(const std::string& script, std::function<void(std::string)> done);

 private:
  struct Movie {
    uint64_t id = 0;
    std::shared_ptr<GBytes> bytes;
    bool bridged = false;  // takes SetVariable
    bool silent = false;   // cannot make a sound (the page may stop its sound output)
    bool flood_reported = false;
    // For the timing report (wall clock, µs): the last command of the previous movie, SetMovie, the
    // movie read and rewritten, its load sent to the page.
    int64_t command_us = 0, set_us = 0, rewritten_us = 0, sent_us = 0;
  };

  void LoadMovie(const UString& path, bool rewrite);
  void HandleMessage(const PageMessage& message);
  void LoadPage();
  void PageReady();
  void SendLoad();
  void SendVariable(const UString& name, const UString& value);
  void SendNotice();
  void Report(std::string_view event, std::string_view detail = {});
  // Gives the player up for good: reported as "gone", and to the program through the gone event with
  // the verdict's problem, a sentence for the user. reason is for the log.
  void GiveUp(PageVerdict verdict, const std::string& reason, bool process_alive);
  // Runs `f` from the message loop: the program may show a modal box then, which must not run inside a
  // signal of the web view.
  void Later(std::function<void()> f);
  void Blank();
  void Destroy();

  WebKitPlayerOptions options_;
  std::string config_json_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GtkWidget* view_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  bool restarting_ = false;  // the page is loading again after its process ended

  PageServer server_;
  std::unique_ptr<WebKitSchemeServer> scheme_;
  std::unique_ptr<WebKitNavigation> navigation_;
  std::unique_ptr<WebKitPageChannel> channel_;
  std::unique_ptr<WebProcessSupervisor> supervisor_;
  std::vector<guint> later_sources_;

  bool page_ready_ = false;
  bool gone_ = false;
  // KELO_PLAYER_TIMING set: each movie's way to the screen is written to stderr, step by step (for
  // bench/player).
  bool timing_ = false;
  int64_t last_command_us_ = 0;
  // When the player was made and its page was last ready (wall clock, µs), for the first movie's report.
  int64_t created_us_ = 0, ready_us_ = 0;
  bool start_reported_ = false;

  uint64_t next_movie_id_ = 0;
  std::optional<Movie> movie_;
  // The variables set on the current movie, each with its last value, oldest first: replayed when the
  // page comes back after its process ended.
  std::vector<std::pair<UString, UString>> variables_;
  // The notice shown in place of a scene, until the next movie.
  std::optional<PlayerNotice> notice_;
};

}  // namespace kelo
