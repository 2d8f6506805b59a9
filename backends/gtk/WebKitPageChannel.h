// The page's messages on WebKitGTK: the page posts JSON text to the protocol's script message handler, and
// the host hands the page a message by calling keloReceive with its JSON text (transport.js).
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include <string_view>

#include "webplayer/PageProtocol.h"

namespace kelo {

class WebKitPageChannel {
 public:
  // Receives the JSON text of each message of the page.
  WebKitPageChannel(WebKitWebView* view, WebKitUserContentManager* content,
                    std::function<void(std::string_view json)> on_message);
  ~WebKitPageChannel();
  WebKitPageChannel(const WebKitPageChannel&) = delete;
  WebKitPageChannel& operator=(const WebKitPageChannel&) = delete;

  // Hands the page a message (PageCall's JSON text).
  void Send(const std::string& json);
  // Stops receiving: a page that comes up after the player was given up is not used.
  void Close() { closed_ = true; }

 private:
  static void OnScriptMessage(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                              gpointer self);

  WebKitWebView* view_;
  WebKitUserContentManager* content_;
  std::function<void(std::string_view json)> on_message_;
  GCancellable* cancellable_;
  bool closed_ = false;
};

}  // namespace kelo
