#include "tools/remind/ReminderDesktop.h"

#include <gio/gio.h>

#include <system_error>
#include <vector>

namespace kelo {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSystemdName = "org.freedesktop.systemd1";
constexpr const char* kSystemdPath = "/org/freedesktop/systemd1";
constexpr const char* kSystemdManager = "org.freedesktop.systemd1.Manager";
// The user's manager answers at once; a session bus that hangs must not hold up the program's close.
constexpr int kCallTimeoutMs = 5000;

struct Bus {
  GDBusConnection* connection = nullptr;
  Bus() { connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); }
  ~Bus() {
    if (connection) g_object_unref(connection);
  }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;
};

// Calls a method of the user's systemd manager; the reply, or nullptr with `problem` set.
GVariant* CallManager(GDBusConnection* bus, const char* method, GVariant* args, const char* reply_type,
                      std::string& problem) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, kSystemdName, kSystemdPath, kSystemdManager, method, args,
                                  reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
  if (!reply) {
    problem = std::string("systemd ") + method + ": " + (error ? error->message : "no answer");
    if (error) g_error_free(error);
  }
  return reply;
}

bool Call(GDBusConnection* bus, const char* method, GVariant* args, const char* reply_type,
          std::string& problem) {
  GVariant* reply = CallManager(bus, method, args, reply_type, problem);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

// Whether the user's systemd manager is on the session bus.
bool ManagerAnswers(GDBusConnection* bus) {
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", kSystemdName), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

GVariant* OneName(const std::string& name) {
  const char* names[] = {name.c_str(), nullptr};
  return g_variant_new_strv(names, -1);
}

// Writes a file by replacing it (a temporary file beside it, renamed over it).
bool WriteFile(const fs::path& file, const std::string& text, std::string& problem) {
  if (g_mkdir_with_parents(file.parent_path().c_str(), 0700) != 0) {
    problem = "cannot make the folder " + file.parent_path().string();
    return false;
  }
  GError* error = nullptr;
  if (!g_file_set_contents(file.c_str(), text.data(), static_cast<gssize>(text.size()), &error)) {
    problem = error ? error->message : "cannot write " + file.string();
    if (error) g_error_free(error);
    return false;
  }
  return true;
}

void RemoveFile(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
}

// The timer stopped and disabled and its files removed; the manager told to read its units again.
void RemoveTimer(GDBusConnection* bus, const ReminderPlace& place) {
  const fs::path timer = UserUnitFolder(place) / TimerUnitName(place);
  const fs::path service = UserUnitFolder(place) / ServiceUnitName(place);
  std::error_code ec;
  const bool there = fs::exists(timer, ec) || fs::exists(service, ec);
  if (ManagerAnswers(bus) && there) {
    std::string ignored;
    // A timer that is not loaded or not enabled is what is wanted anyway.
    (void)Call(bus, "StopUnit", g_variant_new("(ss)", TimerUnitName(place).c_str(), "replace"), "(o)",
               ignored);
    (void)Call(bus, "DisableUnitFiles", g_variant_new("(@asb)", OneName(TimerUnitName(place)), FALSE),
               "(a(sss))", ignored);
    RemoveFile(timer);
    RemoveFile(service);
    (void)Call(bus, "Reload", nullptr, nullptr, ignored);
    return;
  }
  // No manager to ask: whatever is enabled stays enabled, but without its files it starts nothing.
  RemoveFile(UserUnitFolder(place) / "timers.target.wants" / TimerUnitName(place));
  RemoveFile(timer);
  RemoveFile(service);
}

bool SetTimer(GDBusConnection* bus, const ReminderPlace& place, int64_t due, std::string& problem) {
  const fs::path folder = UserUnitFolder(place);
  if (!WriteFile(folder / ServiceUnitName(place), ServiceUnitText(place), problem) ||
      !WriteFile(folder / TimerUnitName(place), TimerUnitText(place, due), problem))
    return false;
  const std::string timer = TimerUnitName(place);
  return Call(bus, "Reload", nullptr, nullptr, problem) &&
         Call(bus, "EnableUnitFiles", g_variant_new("(@asbb)", OneName(timer), FALSE, TRUE), "(ba(sss))",
              problem) &&
         Call(bus, "RestartUnit", g_variant_new("(ss)", timer.c_str(), "replace"), "(o)", problem);
}

bool SetAutostart(const ReminderPlace& place, bool session_bus, std::string& problem) {
  if (!WriteFile(AutostartFile(place), AutostartEntryText(place), problem)) return false;
  // Without a session bus nothing can be shown in this session: the entry waits for the next login.
  if (!session_bus) return true;
  // The entry runs at the next login; for this session the reminder program starts now and waits.
  std::vector<std::string> words = {place.reminder.string(), "--data",    place.data_dir.string(), "--start",
                                    place.program.string(),  "--at-login"};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), nullptr, static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL),
                     nullptr, nullptr, nullptr, &error)) {
    problem = std::string("the reminder program did not start: ") + (error ? error->message : "");
    if (error) g_error_free(error);
    return false;
  }
  return true;
}

}  // namespace

ReminderOutcome SetDesktopReminder(const ReminderPlace& place, std::optional<int64_t> due_utc_seconds) {
  Bus bus;
  RemoveTimer(bus.connection, place);
  RemoveFile(AutostartFile(place));
  ReminderOutcome outcome;
  if (!due_utc_seconds) return outcome;
  std::error_code ec;
  if (!fs::is_regular_file(place.reminder, ec)) {
    outcome.problem = "no reminder program at " + place.reminder.string();
    return outcome;
  }
  std::string problem;
  const std::optional<std::string> unitProblem = UnitPathProblem(place);
  if (unitProblem && ManagerAnswers(bus.connection))
    outcome.problem = *unitProblem + "; the autostart entry is used instead";
  if (!unitProblem && ManagerAnswers(bus.connection)) {
    if (SetTimer(bus.connection, place, *due_utc_seconds, problem)) {
      outcome.way = ReminderWay::kTimer;
      return outcome;
    }
    // A manager that refuses the timer: the autostart entry does the work instead.
    RemoveTimer(bus.connection, place);
    outcome.problem = problem + "; the autostart entry is used instead";
  }
  std::string autostart_problem;
  if (SetAutostart(place, bus.connection != nullptr, autostart_problem)) {
    outcome.way = ReminderWay::kAutostart;
  } else {
    RemoveFile(AutostartFile(place));
    outcome.problem += (outcome.problem.empty() ? "" : "; ") + autostart_problem;
  }
  return outcome;
}

}  // namespace kelo
