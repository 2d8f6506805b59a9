// Watches the player's web process and page on WebKitGTK through the web player's PageWatch: the page's
// start, its heartbeat and each movie's first frame, and the process's ends (started again, unless it
// keeps ending). It reports a verdict once: restart as often as it is due, give up once, after which it
// watches no more.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "webplayer/PageWatch.h"

namespace kelo {

class WebProcessSupervisor {
 public:
  struct Events {
    std::function<void()> restart;  // load the page again
    // Give the player up; process_alive: the web process still runs and has to be ended.
    std::function<void(PageVerdict verdict, const std::string& reason, bool process_alive)> give_up;
  };

  WebProcessSupervisor(WebKitWebView* view, PageWatchLimits limits, Events events);
  ~WebProcessSupervisor();
  WebProcessSupervisor(const WebProcessSupervisor&) = delete;
  WebProcessSupervisor& operator=(const WebProcessSupervisor&) = delete;

  // What the player tells the watch, with the monotonic clock's time.
  PageWatch& watch() { return watch_; }
  void PageReady() {
    ever_ready_ = true;
    watch_.PageReady(Now());
  }
  static int64_t Now();
  // After the player was given up: nothing more is watched.
  void Stop();

 private:
  static void OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                     gpointer self);
  static void OnLoadFailed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error,
                           gpointer self);
  void Verdict(PageVerdict verdict, const std::string& detail, bool process_alive);

  WebKitWebView* view_;
  PageWatch watch_;
  Events events_;
  bool stopped_ = false;
  bool ever_ready_ = false;
  guint check_source_ = 0;
  guint restart_source_ = 0;
};

}  // namespace kelo
