// What the player's web view may load and open. The page itself is loaded only when the player asks for it;
// every other navigation leaves the page where it is, and its address, when http or https, goes to the
// user's browser (open_url). No new windows, no permissions, no script dialogs, no WebKit context menu.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "framework/Text.h"

namespace kelo {

class WebKitNavigation {
 public:
  using Report = std::function<void(std::string_view event, std::string_view detail)>;

  WebKitNavigation(WebKitWebView* view, std::function<void(const UString& url)> open_url, Report report);
  ~WebKitNavigation();
  WebKitNavigation(const WebKitNavigation&) = delete;
  WebKitNavigation& operator=(const WebKitNavigation&) = delete;

  // The player loads the page now: the next navigation to it is let through.
  void ExpectPageLoad() { expect_page_load_ = true; }
  // Hands a web address a movie asked for to open_url when it is http or https; false when refused.
  bool RouteExternalUrl(const std::string& uri);

  static bool IsPageUri(std::string_view uri);

 private:
  static gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* OnCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static gboolean OnContextMenu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                WebKitHitTestResult* hit, gpointer self);
  static gboolean OnPermissionRequest(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self);
  static gboolean OnScriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self);

  WebKitWebView* view_;
  std::function<void(const UString& url)> open_url_;
  Report report_;
  bool expect_page_load_ = false;
};

}  // namespace kelo
