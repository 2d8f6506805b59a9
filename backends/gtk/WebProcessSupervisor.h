// The ends of the player's web process on WebKitGTK, told to the web player by kind: the web process
// ended (crashed, killed, out of memory) or stopped responding, or the page's own load failed. The watch
// over the page and what follows are the player's (webplayer/WebPlayerHost).
#pragma once

#include <webkit2/webkit2.h>

#include "webplayer/WebEngine.h"

namespace kelo {

class WebProcessSupervisor {
 public:
  // Reports to `client` until Stop or the end.
  WebProcessSupervisor(WebKitWebView* view, WebEngineClient& client);
  ~WebProcessSupervisor();
  WebProcessSupervisor(const WebProcessSupervisor&) = delete;
  WebProcessSupervisor& operator=(const WebProcessSupervisor&) = delete;

  void Stop();

 private:
  static void OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                     gpointer self);
  static void OnLoadFailed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error,
                           gpointer self);
  static void OnResponsive(GObject* view, GParamSpec* spec, gpointer self);

  WebKitWebView* view_;
  WebEngineClient& client_;
  bool stopped_ = false;
};

}  // namespace kelo
