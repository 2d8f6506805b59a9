#include "backends/gtk/WebProcessSupervisor.h"

#include "backends/gtk/WebKitNavigation.h"

namespace kelo {

namespace {

struct Termination {
  WebKitWebProcessTerminationReason reason;
  const char* detail;
};

constexpr Termination kTerminations[] = {
    {WEBKIT_WEB_PROCESS_CRASHED, "crashed"},
    {WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT, "out of memory"},
    {WEBKIT_WEB_PROCESS_TERMINATED_BY_API, "ended"},
};

const char* DetailOf(WebKitWebProcessTerminationReason reason) {
  for (const Termination& t : kTerminations) {
    if (t.reason == reason) return t.detail;
  }
  return "ended";
}

}  // namespace

WebProcessSupervisor::WebProcessSupervisor(WebKitWebView* view, WebEngineClient& client)
    : view_(view), client_(client) {
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&WebProcessSupervisor::OnWebProcessTerminated),
                   this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(&WebProcessSupervisor::OnLoadFailed), this);
  g_signal_connect(view_, "notify::is-web-process-responsive",
                   G_CALLBACK(&WebProcessSupervisor::OnResponsive), this);
}

WebProcessSupervisor::~WebProcessSupervisor() { Stop(); }

void WebProcessSupervisor::Stop() {
  if (stopped_) return;
  stopped_ = true;
  g_signal_handlers_disconnect_by_data(view_, this);
}

// When the web process ends (a crash, or memory running out) the view keeps showing the window's colour
// where the movie was, for as long as a new process takes to start and load the page again (about a
// second), and then the current movie plays again from its first frame.
void WebProcessSupervisor::OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                                  gpointer data) {
  auto* self = static_cast<WebProcessSupervisor*>(data);
  self->client_.ProcessFailed(EngineFailure::RendererExited, DetailOf(reason));
}

void WebProcessSupervisor::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                        gpointer data) {
  auto* self = static_cast<WebProcessSupervisor*>(data);
  if (!uri || !WebKitNavigation::IsPageUri(uri)) return;
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return;
  self->client_.PageLoadFailed(error->message);
}

void WebProcessSupervisor::OnResponsive(GObject* view, GParamSpec*, gpointer data) {
  auto* self = static_cast<WebProcessSupervisor*>(data);
  if (!webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(view)))
    self->client_.ProcessFailed(EngineFailure::RendererUnresponsive, "");
}

}  // namespace kelo
