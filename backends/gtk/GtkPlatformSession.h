// The desktop session's services for the GTK program (framework/DesktopSession.h): the screen kept awake
// through GtkApplication's inhibit, or org.freedesktop.ScreenSaver where no GNOME session manager
// answers, and the course's reminder (tools/remind).
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "framework/DesktopSession.h"

namespace kelo {

class GtkSession final : public DesktopSession {
 public:
  // `app` is registered or nullptr; `window` gives the main window (nullptr while there is none).
  // `app_id` names the reminder's files; empty: no reminder. `program` is the running program, beside
  // which the reminder program lies.
  GtkSession(GtkApplication* app, std::function<GtkWindow*()> window, std::string app_id,
             std::filesystem::path program);
  ~GtkSession() override;
  GtkSession(const GtkSession&) = delete;
  GtkSession& operator=(const GtkSession&) = delete;

  void KeepAwake(bool on) override;
  void SetReminder(std::optional<DateTime> due, const UString& data_dir) override;

 private:
  struct ScreenSaver;
  GtkApplication* app_;
  std::function<GtkWindow*()> window_;
  std::string app_id_;
  std::filesystem::path program_;
  guint gtk_cookie_ = 0;
  std::shared_ptr<ScreenSaver> screen_saver_;
};

}  // namespace kelo
