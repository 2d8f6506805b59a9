// The web player above any browser engine: the Flash player the program sees (TShockwaveFlash) on the
// player page of webplayer/page, shown by a WebEngine. It owns the current movie (read, rewritten for
// SetVariable, served once per load), its variables and the notice, the page's typed messages, the page
// watch, the routing of the addresses a movie opens, and the rule for giving the player up.
//
// No program code runs on the engine's call stack: every report of the engine (a page message, a process
// end, the engine's start) is queued and run from the user-interface loop through WebEngine::Post, in the
// order it came, and so also inside the nested loop of a modal box. Whether a message belongs to the
// current movie, and whether the player is still there, is judged when it runs.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/Layout.h"
#include "framework/Log.h"
#include "framework/RateLimit.h"
#include "framework/ShockwaveFlash.h"
#include "webplayer/PageMessages.h"
#include "webplayer/PageServer.h"
#include "webplayer/PageWatch.h"
#include "webplayer/PlayerAssets.h"
#include "webplayer/WebEngine.h"

namespace kelo {

struct WebPlayerHostOptions {
  PlayerAssets assets;
  std::string renderer{kDefaultRenderer};
  // Receives the http and https addresses a movie opens (at most 3 a second, and url_limit of them in
  // url_window_ms, as the page lets through); every other address is refused.
  std::function<void(const UString& url)> open_url;
  size_t url_limit = 10;
  int64_t url_window_ms = 60000;
  // How long the page may take to come up, stay silent, or take to show a movie's first frame, and how
  // often it may end, before the player is given up.
  PageWatchLimits watch;
  // Where causes go (English); null: stderr.
  LogPort* log = nullptr;
  // Each movie's way to the screen, step by step, in the log (for bench/player).
  bool timing = false;
};

class WebPlayerHost : public TShockwaveFlash, private WebEngineClient {
 public:
  // Attaches to `engine` and starts loading the page and the emulator without waiting for them: a movie,
  // variables and a notice set before the page is ready are passed on when it is. A page that does not
  // come up in time, stops answering, shows a movie's first frame not in time, or keeps ending, gives the
  // player up: the engine is closed, the player stays empty, and the gone event tells the program once.
  WebPlayerHost(std::unique_ptr<WebEngine> engine, const PlayerSettings& settings,
                WebPlayerHostOptions options);
  ~WebPlayerHost() override;
  WebPlayerHost(const WebPlayerHost&) = delete;
  WebPlayerHost& operator=(const WebPlayerHost&) = delete;

  void SetMovie(const UString& path) override;
  void SetVariable(const UString& name, const UString& value) override;
  void AlignToClient() override;
  void ShowNotice(const PlayerNotice& notice) override;
  void ShowHint(const UString& text) override;
  void TakeFocus() override;
  bool CrashRendererForTest() override;

  // Plays the movie file as it is, without the rewriter (so without SetVariable), to compare the two.
  void SetMovieUnpatchedForTest(const UString& path);
  // The current movie's number; 0 when there is none.
  MovieId CurrentMovieForTest() const { return movie_ ? movie_->id : 0; }
  bool gone() const { return gone_; }
  WebEngine& engine() { return *engine_; }

 private:
  struct Movie {
    MovieId id = 0;
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    bool bridged = false;  // takes SetVariable
    bool silent = false;   // cannot make a sound (the page may stop its sound output)
    bool flood_reported = false;
    // For the timing report (wall clock, µs): the last command of the previous movie, SetMovie, the
    // movie read and rewritten, its load sent to the page.
    int64_t command_us = 0, set_us = 0, rewritten_us = 0, sent_us = 0;
  };

  // WebEngineClient: each report is queued.
  void EngineReady() override;
  void EngineFailed(std::string_view reason) override;
  void PageMessage(std::string_view json) override;
  void PageLoadFailed(std::string_view reason) override;
  void NavigationRefused(std::string_view url) override;
  void ProcessFailed(EngineFailure failure, std::string_view detail) override;
  EngineResource Answer(std::string_view method, std::string_view path) override;

  // Runs `event` from the loop, after the engine's callback has returned.
  void Queue(std::function<void()> event);
  void RunNext();

  // The page's messages by kind.
  void Handle(const page::ToHost& message);
  void On(const page::Ready& m);
  void On(const page::Alive& m);
  void On(const page::Fscommand& m);
  void On(const page::Bridge& m);
  void On(const page::Shown& m);
  void On(const page::Timing& m);
  void On(const page::Navigate& m);
  void On(const page::Error& m);
  void On(const page::Dropped& m);
  void On(const page::Close& m);

  void OnProcessFailed(EngineFailure failure, const std::string& detail);
  void Tick();
  void LoadPage();
  void PageReady();
  void Send(const page::ToPage& message);
  void SendLoad();
  void SendNotice();
  void LoadMovie(const UString& path, bool rewrite);
  void Blank();
  void RouteUrl(const std::string& url);
  void Count(size_t kind, const std::string& url);
  void FlushTallies();
  void GiveUp(PageVerdict verdict, const std::string& detail);
  void Log(std::string_view cause);
  bool Current(MovieId id) const { return movie_ && movie_->id == id; }

  std::unique_ptr<WebEngine> engine_;
  WebPlayerHostOptions options_;
  std::string origin_;
  std::string config_json_;
  PageServer server_;
  PageWatch watch_;
  RateLimit url_limit_;
  RateLimit url_burst_{3, 1000};

  std::deque<std::function<void()>> queue_;
  bool engine_ready_ = false;
  bool page_ready_ = false;
  bool ever_ready_ = false;
  bool restarting_ = false;  // the page is loading again after it ended
  bool gone_ = false;

  int64_t last_command_us_ = 0;
  int64_t created_us_ = 0, ready_us_ = 0;
  bool start_reported_ = false;

  MovieId next_movie_id_ = 0;
  std::optional<Movie> movie_;
  // What a movie's flood has cost, by kind (addresses refused, over the rate, too long): the first one
  // and how many, logged as one line when the movie ends.
  struct Tally {
    size_t count = 0;
    std::string first;
  };
  std::array<Tally, 3> tallies_{};
  bool error_logged_ = false;         // the current movie's first page error is logged, not the rest
  bool unresponsive_logged_ = false;  // since the page's last ready
  // The variables set on the current movie, each with its last value, oldest first: replayed when the
  // page comes back after it ended.
  std::vector<std::pair<UString, UString>> variables_;
  std::optional<PlayerNotice> notice_;
};

}  // namespace kelo
