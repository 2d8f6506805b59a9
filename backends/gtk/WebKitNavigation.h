// What the player's web view may load and open. The page itself is loaded only when the player asks for it;
// every other navigation leaves the page where it is, and its address goes to `refused` (the player opens
// it in the user's browser when it is http or https). No new windows, no permissions, no script dialogs,
// no WebKit context menu.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

namespace kelo {

class WebKitNavigation {
 public:
  using Refused = std::function<void(std::string_view url)>;

  WebKitNavigation(WebKitWebView* view, Refused refused);
  ~WebKitNavigation();
  WebKitNavigation(const WebKitNavigation&) = delete;
  WebKitNavigation& operator=(const WebKitNavigation&) = delete;

  // The player loads the page now: the next navigation to it is let through.
  void ExpectPageLoad() { expect_page_load_ = true; }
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
  Refused refused_;
  bool expect_page_load_ = false;
};

}  // namespace kelo
