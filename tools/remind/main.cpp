// kelo-remind: tells the user, through a desktop notification, that the rest after a procedure is over and
// the course can go on. Started by the systemd user timer that KELO leaves at the end of a procedure, or
// at login by the autostart entry where there is no systemd user manager (--at-login: it then waits in
// the session until the rest is over). It reads the data folder again each time, so a course that is
// gone, a newer save or "Больше не напоминать" are always honoured.
//   kelo-remind [--data DIR] [--start PROGRAM] [--at-login]
#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "course/Progress.h"
#include "course/Reminder.h"
#include "framework/FileOps.h"
#include "framework/SystemPath.h"
#include "framework/posix/Regional.h"
#include "tools/remind/ReminderDesktop.h"

namespace kelo {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKeysFile = "KELO_keys.ini";
// The progress file is two short lines; what lies beyond this many bytes is never a step or a date.
constexpr std::size_t kProgressReadBytes = 4096;
// While waiting in the session: how often the clock and the data folder are looked at again. The
// session's clock may jump (suspend, a change of time), so the wait is never one long timeout.
constexpr guint kCheckSeconds = 60;
// How long the notification's actions are answered once it is shown.
constexpr guint kAnswerSeconds = 8 * 3600;

const char* const kTitle = "Можно продолжить курс KELO";
const char* const kBody = "17 часов отдыха прошли: следующая процедура курса ждёт вас.";

#if GLIB_CHECK_VERSION(2, 74, 0)
constexpr GApplicationFlags kDefaultFlags = G_APPLICATION_DEFAULT_FLAGS;
#else
constexpr GApplicationFlags kDefaultFlags = G_APPLICATION_FLAGS_NONE;
#endif

struct Options {
  fs::path data;
  fs::path start;
  bool at_login = false;
};

enum class Verdict { kDone, kWait, kNotify };

struct Reminder {
  ReminderPlace place;
  bool at_login = false;
  GApplication* app = nullptr;
  bool held = false;
  guint check = 0;
  DateTime due = 0;
};

std::string Utf8Path(const fs::path& p) { return p.string(); }

fs::path ExecutableFolder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

// The course as the data folder holds it now: kDone when there is nothing to remind of.
Verdict Look(Reminder& r) {
  std::error_code ec;
  const fs::path& data = r.place.data_dir;
  if (!fs::is_regular_file(data / kKeysFile, ec)) return Verdict::kDone;  // no course any more
  if (fs::exists(data / ToUtf8(kReminderOffFileName), ec)) return Verdict::kDone;
  const fs::path progress = data / ToUtf8(kProgressFileName);
  // Only the head of a regular file, read without waiting: a pipe, a device or a huge file in the
  // progress file's place costs nothing and reminds of nothing.
  const Result<FileHead> head = ReadFileHead(FromSystemPath(progress), kProgressReadBytes);
  if (!head) return Verdict::kDone;
  const std::string& bytes = head->bytes;
  struct stat st{};
  std::optional<DateTime> modified;
  if (stat(progress.c_str(), &st) == 0) modified = LocalDateTimeAt(st.st_mtim.tv_sec);
  const DateTime now = LocalNow();
  // The file may come from another regional setting than this session's: its date is read by the
  // context of now and of the file's last write, as the program reads it.
  const PosixRegionalSettings regional("");
  const ProgressContent content = ParseProgress(bytes, regional, ProgressDateContext{now, modified});
  if (!content.CourseStep) return Verdict::kDone;
  const DateTime saved = content.LastRunEnd ? *content.LastRunEnd : modified.value_or(0);
  const ReminderDecision d = DecideReminder(saved, now);
  switch (d.action) {
    case ReminderAction::kNothing:
      return Verdict::kDone;
    case ReminderAction::kRemindNow:
      return Verdict::kNotify;
    case ReminderAction::kSchedule:
      break;
  }
  r.due = d.due;
  return Verdict::kWait;
}

void Report(const ReminderOutcome& outcome) {
  if (!outcome.problem.empty()) std::fprintf(stderr, "kelo-remind: %s\n", outcome.problem.c_str());
}

void Finish(Reminder& r) {
  if (r.check) g_source_remove(r.check);
  r.check = 0;
  if (r.held) g_application_release(r.app);
  r.held = false;
}

void Notify(Reminder& r) {
  GNotification* n = g_notification_new(kTitle);
  g_notification_set_body(n, kBody);
  GIcon* icon = g_themed_icon_new("kelo");
  g_notification_set_icon(n, icon);
  g_object_unref(icon);
  g_notification_set_default_action(n, "app.start");
  g_notification_add_button(n, "Запустить KELO", "app.start");
  g_notification_add_button(n, "Больше не напоминать", "app.stop-reminding");
  g_application_send_notification(r.app, "course", n);
  g_object_unref(n);
  // The reminder is spent once shown: its files go, the notification stays to be answered.
  Report(SetDesktopReminder(r.place, std::nullopt));
  r.check = g_timeout_add_seconds(
      kAnswerSeconds,
      [](gpointer p) {
        auto* reminder = static_cast<Reminder*>(p);
        reminder->check = 0;
        Finish(*reminder);
        return G_SOURCE_REMOVE;
      },
      &r);
}

// Looks again; true while the wait goes on.
gboolean Recheck(gpointer p) {
  auto* r = static_cast<Reminder*>(p);
  std::error_code ec;
  // Replaced by a timer, or removed by the program: this wait is no longer the reminder.
  const bool still_set = fs::exists(AutostartFile(r->place), ec);
  const Verdict v = still_set ? Look(*r) : Verdict::kDone;
  if (v == Verdict::kWait) return G_SOURCE_CONTINUE;
  r->check = 0;
  if (v == Verdict::kNotify) {
    Notify(*r);
  } else {
    if (still_set) Report(SetDesktopReminder(r->place, std::nullopt));
    Finish(*r);
  }
  return G_SOURCE_REMOVE;
}

void OnStart(GSimpleAction*, GVariant*, gpointer p) {
  auto* r = static_cast<Reminder*>(p);
  const std::string program = Utf8Path(r->place.program);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
    std::fprintf(stderr, "kelo-remind: %s did not start: %s\n", program.c_str(), error ? error->message : "");
    if (error) g_error_free(error);
  }
  g_application_withdraw_notification(r->app, "course");
  Finish(*r);
}

void OnStopReminding(GSimpleAction*, GVariant*, gpointer p) {
  auto* r = static_cast<Reminder*>(p);
  // The mark that every later close reads: no reminder until the user removes it.
  const fs::path mark = r->place.data_dir / ToUtf8(kReminderOffFileName);
  GError* error = nullptr;
  if (!g_file_set_contents(mark.c_str(), "", 0, &error)) {
    std::fprintf(stderr, "kelo-remind: %s\n", error ? error->message : "the mark was not written");
    if (error) g_error_free(error);
  }
  Report(SetDesktopReminder(r->place, std::nullopt));
  g_application_withdraw_notification(r->app, "course");
  Finish(*r);
}

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--data" || a == "--start") && i + 1 < argc) {
      (a == "--data" ? o.data : o.start) = argv[++i];
    } else if (a == "--at-login") {
      o.at_login = true;
    } else {
      return false;
    }
  }
  if (o.data.empty()) o.data = fs::path(g_get_user_data_dir()) / "KELO";
  if (o.start.empty()) o.start = ExecutableFolder() / "kelo";
  return true;
}

int Run(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: kelo-remind [--data DIR] [--start PROGRAM] [--at-login]\n");
    return 2;
  }
  Reminder r;
  r.place = {KELO_APP_ID,  ExecutableFolder() / "kelo-remind", options.start,
             options.data, fs::path(g_get_user_config_dir()),  DefaultDataFolder(g_get_home_dir())};
  r.at_login = options.at_login;
  // Named per data folder, as its files are: a reminder of another course (a demo's) is not this one.
  const std::string id = ReminderName(r.place);
  // The name the notification server shows as the sender.
  g_set_application_name("KELO");
  r.app = g_application_new(id.c_str(), kDefaultFlags);
  // A second start while one waits: the waiting one carries on, nothing else to do.
  g_signal_connect(r.app, "activate", G_CALLBACK(+[](GApplication*, gpointer) {}), nullptr);
  const GActionEntry actions[] = {
      {"start", OnStart, nullptr, nullptr, nullptr, {}},
      {"stop-reminding", OnStopReminding, nullptr, nullptr, nullptr, {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(r.app), actions, G_N_ELEMENTS(actions), &r);
  GError* error = nullptr;
  if (!g_application_register(r.app, nullptr, &error)) {
    std::fprintf(stderr, "kelo-remind: %s\n", error ? error->message : "cannot register");
    if (error) g_error_free(error);
    g_object_unref(r.app);
    return 1;
  }
  // A reminder already up in this session answers for this one.
  if (g_application_get_is_remote(r.app)) {
    g_object_unref(r.app);
    return 0;
  }
  g_application_hold(r.app);
  r.held = true;
  switch (Look(r)) {
    case Verdict::kDone:
      Report(SetDesktopReminder(r.place, std::nullopt));
      Finish(r);
      break;
    case Verdict::kNotify:
      Notify(r);
      break;
    case Verdict::kWait:
      if (r.at_login) {
        r.check = g_timeout_add_seconds(kCheckSeconds, &Recheck, &r);
      } else {
        // Started before the rest is over (the clock was changed): the timer is set again.
        Report(SetDesktopReminder(r.place, FirstMomentAtLocal(r.due)));
        Finish(r);
      }
      break;
  }
  // Runs until the last hold is released, answering the notification's actions meanwhile.
  const int status = g_application_run(r.app, 0, nullptr);
  g_object_unref(r.app);
  return status;
}

}  // namespace
}  // namespace kelo

int main(int argc, char** argv) { return kelo::Run(argc, argv); }
