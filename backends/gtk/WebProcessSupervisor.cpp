#include "backends/gtk/WebProcessSupervisor.h"

#include "backends/gtk/WebKitNavigation.h"

namespace kelo {

WebProcessSupervisor::WebProcessSupervisor(WebKitWebView* view, PageWatchLimits limits, Events events)
    : view_(view), watch_(limits), events_(std::move(events)) {
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&WebProcessSupervisor::OnWebProcessTerminated),
                   this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(&WebProcessSupervisor::OnLoadFailed), this);
  check_source_ = g_timeout_add(
      static_cast<guint>(limits.beat_ms),
      [](gpointer p) -> gboolean {
        auto* self = static_cast<WebProcessSupervisor*>(p);
        const PageVerdict verdict = self->watch_.Check(Now());
        if (verdict != PageVerdict::Fine) self->Verdict(verdict, "", true);
        return self->stopped_ ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
      },
      this);
}

WebProcessSupervisor::~WebProcessSupervisor() {
  g_signal_handlers_disconnect_by_data(view_, this);
  if (check_source_ && !stopped_) g_source_remove(check_source_);
  if (restart_source_) g_source_remove(restart_source_);
}

int64_t WebProcessSupervisor::Now() { return g_get_monotonic_time() / 1000; }

void WebProcessSupervisor::Stop() {
  if (stopped_) return;
  stopped_ = true;
  if (restart_source_) g_source_remove(restart_source_);
  restart_source_ = 0;
}

void WebProcessSupervisor::Verdict(PageVerdict verdict, const std::string& detail, bool process_alive) {
  if (stopped_) return;
  if (verdict == PageVerdict::Restart) {
    if (restart_source_) return;
    restart_source_ = g_idle_add(
        [](gpointer p) -> gboolean {
          auto* self = static_cast<WebProcessSupervisor*>(p);
          self->restart_source_ = 0;
          self->events_.restart();
          return G_SOURCE_REMOVE;
        },
        this);
    return;
  }
  std::string reason(PageVerdictReason(verdict));
  if (!detail.empty()) reason += ": " + detail;
  Stop();
  events_.give_up(verdict, reason, process_alive);
}

// When the web process ends (a crash, or memory running out) the view keeps showing the window's colour
// where the movie was, for as long as a new process takes to start and load the page again (about a
// second), and then the current movie plays again from its first frame. A process that keeps ending is
// given up.
void WebProcessSupervisor::OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                                  gpointer data) {
  auto* self = static_cast<WebProcessSupervisor*>(data);
  const PageVerdict verdict = self->watch_.ProcessEnded(Now());
  self->Verdict(verdict, reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ended", false);
}

void WebProcessSupervisor::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                        gpointer data) {
  auto* self = static_cast<WebProcessSupervisor*>(data);
  if (!uri || !WebKitNavigation::IsPageUri(uri)) return;
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return;
  // A page that fails to load at the start never comes; later, its process's end is watched instead.
  if (!self->ever_ready_)
    self->Verdict(PageVerdict::NotStarted, std::string("page: ") + error->message, true);
}

}  // namespace kelo
