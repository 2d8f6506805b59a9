#include "backends/gtk/GtkPlatformSession.h"

#include <optional>
#include <string>

#include "framework/Log.h"
#include "framework/SystemPath.h"
#include "tools/remind/ReminderDesktop.h"

namespace kelo {

namespace {

// What the desktop shows as the reason, where it shows one.
constexpr const char* kAwakeReason = "Идёт занятие курса KELO";
constexpr const char* kScreenSaverName = "org.freedesktop.ScreenSaver";
constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";
constexpr int kCallTimeoutMs = 5000;

}  // namespace

// org.freedesktop.ScreenSaver's inhibition. The request is asynchronous; a release asked for before its
// answer arrives is sent when the answer comes. The service ends it also when this process leaves the bus.
struct GtkSession::ScreenSaver {
  GDBusConnection* bus = nullptr;
  bool wanted = false;
  bool pending = false;
  bool told = false;  // the first failure is logged, later ones of this run are not
  std::optional<guint32> cookie;

  ~ScreenSaver() {
    if (bus) g_object_unref(bus);
  }

  void Release() {
    if (!cookie || !bus) return;
    g_dbus_connection_call(bus, kScreenSaverName, kScreenSaverPath, kScreenSaverName, "UnInhibit",
                           g_variant_new("(u)", *cookie), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                           nullptr, nullptr, nullptr);
    cookie.reset();
    // The release is on its way before the program goes on to end.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }

  static void Answered(GObject* source, GAsyncResult* result, gpointer data) {
    auto* holder = static_cast<std::shared_ptr<ScreenSaver>*>(data);
    std::shared_ptr<ScreenSaver> self = *holder;
    delete holder;
    self->pending = false;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
      // No screen saver on this desktop, or one that refuses: the screen may blank, the course goes on.
      // Many desktops have no such service at all, which is no fault: that is said only at debug level
      // (G_MESSAGES_DEBUG); a service that is there and refuses is a cause for the log.
      if (!self->told) {
        self->told = true;
        const bool absent = error && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                                      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER));
        const std::string why = error ? error->message : "";
        if (absent) {
          g_debug("no screen saver service to hold off: %s", why.c_str());
        } else {
          WriteLogToStderr("the screen saver was not held off: " + why);
        }
      }
      if (error) g_error_free(error);
      return;
    }
    guint32 cookie = 0;
    g_variant_get(reply, "(u)", &cookie);
    g_variant_unref(reply);
    self->cookie = cookie;
    if (!self->wanted) self->Release();
  }
};

GtkSession::GtkSession(GtkApplication* app, std::function<GtkWindow*()> window, std::string app_id,
                       std::filesystem::path program)
    : app_(app),
      window_(std::move(window)),
      app_id_(std::move(app_id)),
      program_(std::move(program)),
      screen_saver_(std::make_shared<ScreenSaver>()) {}

GtkSession::~GtkSession() { KeepAwake(false); }

void GtkSession::KeepAwake(bool on) {
  if (!on) {
    if (gtk_cookie_ && app_) gtk_application_uninhibit(app_, gtk_cookie_);
    gtk_cookie_ = 0;
    screen_saver_->wanted = false;
    screen_saver_->Release();
    return;
  }
  if (gtk_cookie_ || screen_saver_->wanted) return;
  // GNOME's session manager (or the desktop portal) through GTK; without them GTK asks nobody and
  // answers 0, and the freedesktop screen saver interface is asked instead.
  if (app_) {
    gtk_cookie_ = gtk_application_inhibit(app_, window_ ? window_() : nullptr,
                                          static_cast<GtkApplicationInhibitFlags>(
                                              GTK_APPLICATION_INHIBIT_IDLE | GTK_APPLICATION_INHIBIT_SUSPEND),
                                          kAwakeReason);
    if (gtk_cookie_) return;
  }
  ScreenSaver& s = *screen_saver_;
  if (!s.bus) s.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!s.bus) return;
  s.wanted = true;
  if (s.pending || s.cookie) return;
  s.pending = true;
  g_dbus_connection_call(s.bus, kScreenSaverName, kScreenSaverPath, kScreenSaverName, "Inhibit",
                         g_variant_new("(ss)", "KELO", kAwakeReason), G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &ScreenSaver::Answered,
                         new std::shared_ptr<ScreenSaver>(screen_saver_));
}

void GtkSession::SetReminder(std::optional<DateTime> due, const UString& data_dir) {
  if (app_id_.empty()) return;
  const ReminderPlace place{app_id_,
                            program_.parent_path() / "kelo-remind",
                            program_,
                            ToSystemPath(data_dir),
                            std::filesystem::path(g_get_user_config_dir()),
                            DefaultDataFolder(g_get_home_dir())};
  std::optional<int64_t> at;
  if (due) {
    at = FirstMomentAtLocal(*due);
    if (!at) WriteLogToStderr("the reminder's time cannot be had from the local clock");
  }
  const ReminderOutcome outcome = SetDesktopReminder(place, at);
  if (!outcome.problem.empty()) WriteLogToStderr("reminder: " + outcome.problem);
}

}  // namespace kelo
