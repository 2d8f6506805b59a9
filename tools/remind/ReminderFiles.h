// The files of the course's reminder, as text: a systemd user timer and its service, and an XDG autostart
// entry for desktops without a systemd user manager. All are named after the application id and the data
// folder, so that they are told apart from every other program's, and every other course's (a demo's),
// and found again to be replaced or removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "framework/DateTime.h"

namespace kelo {

// Where a reminder lives and what it runs.
struct ReminderPlace {
  std::string app_id;                 // the program's application id ("org.example.kelo")
  std::filesystem::path reminder;     // the reminder program, kelo-remind
  std::filesystem::path program;      // the program the notification's action starts, kelo
  std::filesystem::path data_dir;     // the course's data folder, read again when the reminder is due
  std::filesystem::path config_home;  // XDG_CONFIG_HOME
  // The user's usual data folder (DefaultDataFolder); empty: data_dir is taken for it. The reminder of
  // that folder has the plain name, the reminder of any other folder a suffix made from its path, since
  // the user's systemd manager knows units by name alone, whatever folder their files are in.
  std::filesystem::path default_data_dir = {};
};

// $HOME/.local/share/KELO: the data folder of a user who has moved nothing. `home` empty: none.
std::filesystem::path DefaultDataFolder(const std::filesystem::path& home);

// "<app id>.Reminder": the reminder program's own application id and the stem of its files.
std::string ReminderName(const std::string& app_id);
std::string TimerUnitName(const std::string& app_id);    // <stem>.timer
std::string ServiceUnitName(const std::string& app_id);  // <stem>.service
// The stem of one course's reminder: ReminderName for the default data folder, else that followed by "-"
// and 16 hex digits of a hash of the folder's path (an application id element and a unit name alike).
std::string ReminderName(const ReminderPlace& place);
std::string TimerUnitName(const ReminderPlace& place);             // <place's stem>.timer
std::string ServiceUnitName(const ReminderPlace& place);           // <place's stem>.service
std::filesystem::path UserUnitFolder(const ReminderPlace& place);  // config_home/systemd/user
std::filesystem::path AutostartFile(const ReminderPlace& place);   // config_home/autostart/<stem>.desktop

// Why the place's paths cannot go into a systemd unit (a path setting has no escape for a line end or
// other control character); nullopt when they can.
std::optional<std::string> UnitPathProblem(const ReminderPlace& place);

// The timer that starts the service once, at `due_utc_seconds` (seconds since 1970 UTC); Persistent, so
// that a machine that was off or asleep then reminds at the next start of the user's manager.
std::string TimerUnitText(const ReminderPlace& place, int64_t due_utc_seconds);
// The service that runs the reminder program on the data folder.
std::string ServiceUnitText(const ReminderPlace& place);
// The autostart entry: the reminder program, waiting in the session until the reminder is due.
std::string AutostartEntryText(const ReminderPlace& place);

// A calendar time for OnCalendar=: "YYYY-MM-DD HH:MM:SS UTC".
std::string UtcCalendarTime(int64_t utc_seconds);
// One word of a unit file's command line: quoted when it must be, with systemd's escapes, and its "%"
// specifiers and "$" variables written as the characters they are.
std::string UnitCommandWord(const std::string& word);
// The program of an ExecStart= line: the path itself, or "/usr/bin/env PATH" for a path that systemd does
// not take as a program's name (a quote, a backslash, a "$").
std::string UnitExecutable(const std::string& path);
// A path as a setting's value in a unit file (specifiers escaped).
std::string UnitPathValue(const std::string& path);
// One word of a desktop entry's Exec key, quoted by the desktop entry rules, its "%" doubled.
std::string DesktopExecWord(const std::string& word);
// The program of the Exec key: its word, or "/usr/bin/env WORD" for a path with a "%" (which GLib would
// look for with its "%%" unexpanded).
std::string DesktopExecProgram(const std::string& path);
// A plain string value of a desktop entry (TryExec=, a path): only the escapes of a string value, "\\",
// "\n", "\t", "\r" and "\s" for a leading space.
std::string DesktopStringValue(const std::string& text);

// The first moment, in whole seconds since 1970 UTC, at which the local clock (the TZ rules of the
// process) shows `local` or later. A local time that a daylight-saving change skips is first reached when
// the clock jumps past it; one that a change repeats is first reached in its first occurrence. nullopt
// for a date the system cannot convert.
std::optional<int64_t> FirstMomentAtLocal(DateTime local);
// The local date-time now, and at a moment in seconds since 1970 UTC, by the TZ rules of the process.
DateTime LocalNow();
DateTime LocalDateTimeAt(int64_t utc_seconds);

}  // namespace kelo
