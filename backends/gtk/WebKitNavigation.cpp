/*
 * Confines a WebKitWebView to the player's own page by hooking five of its signals: only the
 * expected load of the player page and responses from the player origin go through, and new
 * windows, WebKit's context menu, permission requests and script dialogs are refused. Any other
 * navigation is ignored and its address handed to the Refused callback. The handlers get this
 * object as their data, so the destructor removes them and needs the view still alive.
 */
#include "backends/gtk/WebKitNavigation.h"

#include "backends/gtk/WebKitSchemeServer.h"

namespace kelo {

WebKitNavigation::WebKitNavigation(WebKitWebView* view, Refused refused)
    : view_(view), refused_(std::move(refused)) {
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebKitNavigation::OnDecidePolicy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&WebKitNavigation::OnCreate), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(&WebKitNavigation::OnContextMenu), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(&WebKitNavigation::OnPermissionRequest), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(&WebKitNavigation::OnScriptDialog), this);
}

WebKitNavigation::~WebKitNavigation() { g_signal_handlers_disconnect_by_data(view_, this); }

// True for the page itself or the page plus a fragment, such as page + "#x"; page + "?x" is false.
// The index is in range because an equal uri has already returned.
bool WebKitNavigation::IsPageUri(std::string_view uri) {
  const std::string page = PlayerPageUri();
  return uri == page || (uri.starts_with(page) && uri[page.size()] == '#');
}

gboolean WebKitNavigation::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<WebKitNavigation*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    WebKitURIRequest* r =
        webkit_response_policy_decision_get_request(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    const std::string_view uri = webkit_uri_request_get_uri(r);
    // Responses pass only under the origin followed by a slash; other responses are dropped
    // without calling refused_.
    if (uri.starts_with(std::string(kPlayerOrigin) + "/")) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Only a plain navigation while a page load is expected passes, and clearing the flag makes one
  // expectation admit one load.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && self->expect_page_load_ && IsPageUri(uri)) {
    self->expect_page_load_ = false;
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  self->refused_(uri);
  return TRUE;
}

GtkWidget* WebKitNavigation::OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  // No new windows; their addresses were judged in decide-policy already.
  return nullptr;
}

gboolean WebKitNavigation::OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                         gpointer) {
  // WebKit's own menu never shows; the emulator shows its menu inside the page when the settings ask.
  return TRUE;
}

gboolean WebKitNavigation::OnPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

gboolean WebKitNavigation::OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  // alert, confirm and prompt are answered at once and never shown.
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM ||
      webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    // Confirm and leave-page questions are answered no.
    webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
  }
  return TRUE;
}

}  // namespace kelo
