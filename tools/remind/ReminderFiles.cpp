#include "tools/remind/ReminderFiles.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>

namespace kelo {

namespace fs = std::filesystem;

// The program that starts a command given as its arguments, present on every system with systemd.
constexpr const char* kUnitEnv = "/usr/bin/env";

std::string ReminderName(const std::string& app_id) { return app_id + ".Reminder"; }
std::string TimerUnitName(const std::string& app_id) { return ReminderName(app_id) + ".timer"; }
std::string ServiceUnitName(const std::string& app_id) { return ReminderName(app_id) + ".service"; }

namespace {

// A folder's path for comparison: normal form, no trailing separator.
std::string FolderKey(const fs::path& folder) {
  std::string text = folder.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// FNV-1a, 64 bits: stable across builds and machines, which std::hash is not.
uint64_t PathHash(const std::string& text) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace

fs::path DefaultDataFolder(const fs::path& home) {
  if (home.empty()) return {};
  return home / ".local" / "share" / "KELO";
}

std::string ReminderName(const ReminderPlace& place) {
  const std::string folder = FolderKey(place.data_dir);
  if (place.default_data_dir.empty() || folder == FolderKey(place.default_data_dir))
    return ReminderName(place.app_id);
  char suffix[20];
  std::snprintf(suffix, sizeof suffix, "-%016llx", static_cast<unsigned long long>(PathHash(folder)));
  return ReminderName(place.app_id) + suffix;
}
std::string TimerUnitName(const ReminderPlace& place) { return ReminderName(place) + ".timer"; }
std::string ServiceUnitName(const ReminderPlace& place) { return ReminderName(place) + ".service"; }
fs::path UserUnitFolder(const ReminderPlace& place) { return place.config_home / "systemd" / "user"; }
fs::path AutostartFile(const ReminderPlace& place) {
  return place.config_home / "autostart" / (ReminderName(place) + ".desktop");
}

std::optional<std::string> UnitPathProblem(const ReminderPlace& place) {
  // Only the reminder program's path is a path setting (ConditionPathExists=); the command line's words
  // have escapes for every character.
  for (const char ch : place.reminder.string()) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < ' ' || c == 0x7F)
      return "the reminder program's path " + place.reminder.string() +
             " holds a line end or another control character, which a systemd unit cannot name";
  }
  return std::nullopt;
}

namespace {

// The reminder program's command line: the data folder and the program to start.
std::string ReminderArguments(const ReminderPlace& place, std::string (*word)(const std::string&)) {
  return " --data " + word(place.data_dir.string()) + " --start " + word(place.program.string());
}

bool NeedsQuotes(const std::string& word) {
  if (word.empty()) return true;
  for (const char ch : word) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= ' ' || c >= 0x7F || c == '"' || c == '\'' || c == '\\' || c == ';') return true;
  }
  return false;
}

std::string EscapeSpecifiers(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

}  // namespace

std::string UnitCommandWord(const std::string& word) {
  std::string body;
  for (const char ch : word) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '%') {
      body += "%%";
    } else if (c == '$') {
      body += "$$";
    } else if (c == '"' || c == '\\') {
      body += '\\';
      body += static_cast<char>(c);
    } else if (c < ' ' || c == 0x7F) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      body += hex;
    } else {
      body += static_cast<char>(c);
    }
  }
  return NeedsQuotes(word) ? "\"" + body + "\"" : body;
}

std::string UnitPathValue(const std::string& path) { return EscapeSpecifiers(path); }

std::string UnitExecutable(const std::string& path) {
  // systemd takes the program's own name as it stands, without "$" variables, and refuses one with a
  // quote or a backslash ("contains special characters"); such a path is handed to env as an argument,
  // where every character has its escape.
  if (path.find_first_of("\"'\\$") == std::string::npos) return UnitCommandWord(path);
  return std::string(kUnitEnv) + " " + UnitCommandWord(path);
}

std::string DesktopExecWord(const std::string& word) {
  // Inside double quotes the characters " ` $ \ are escaped with a backslash; in the file, each backslash
  // of the value is itself written as two ("\\"), and "%" as "%%".
  bool quote = word.empty();
  for (const char ch : word) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= ' ' || std::string_view("\"'\\><~|&;$*?#()`").find(static_cast<char>(c)) != std::string::npos)
      quote = true;
  }
  std::string out;
  for (char c : word) {
    if (c == '%') {
      out += "%%";
    } else if (quote && (c == '"' || c == '`' || c == '$')) {
      out += "\\\\";
      out += c;
    } else if (quote && c == '\\') {
      out += "\\\\\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return quote ? "\"" + out + "\"" : out;
}

std::string DesktopStringValue(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == ' ' && out.empty()) {
      out += "\\s";  // a leading blank would be taken for the space after "="
    } else {
      out += c;
    }
  }
  return out;
}

std::string DesktopExecProgram(const std::string& path) {
  // GLib looks for the Exec line's program before it expands the field codes, so a "%%" in the program's
  // own word would make it miss the program and drop the entry; env takes such a path as an argument.
  if (path.find('%') == std::string::npos) return DesktopExecWord(path);
  return std::string(kUnitEnv) + " " + DesktopExecWord(path);
}

std::string UtcCalendarTime(int64_t utc_seconds) {
  const time_t t = static_cast<time_t>(utc_seconds);
  tm u{};
  gmtime_r(&t, &u);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d UTC", u.tm_year + 1900, u.tm_mon + 1,
                u.tm_mday, u.tm_hour, u.tm_min, u.tm_sec);
  return text;
}

std::string TimerUnitText(const ReminderPlace& place, int64_t due_utc_seconds) {
  return "# Written by KELO at the end of a procedure; KELO replaces or removes it.\n"
         "[Unit]\n"
         "Description=KELO: the reminder that the course can go on\n"
         // Once the program is removed, the timer no longer starts with the user's manager.
         "ConditionPathExists=" +
         UnitPathValue(place.reminder.string()) +
         "\n"
         "\n"
         "[Timer]\n"
         "OnCalendar=" +
         UtcCalendarTime(due_utc_seconds) +
         "\n"
         "Persistent=true\n"
         "AccuracySec=1s\n"
         "Unit=" +
         ServiceUnitName(place) +
         "\n"
         "\n"
         "[Install]\n"
         "WantedBy=timers.target\n";
}

std::string ServiceUnitText(const ReminderPlace& place) {
  return "# Written by KELO at the end of a procedure; KELO replaces or removes it.\n"
         "[Unit]\n"
         "Description=KELO: tells that the course can go on\n"
         "ConditionPathExists=" +
         UnitPathValue(place.reminder.string()) +
         "\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" +
         UnitExecutable(place.reminder.string()) + ReminderArguments(place, &UnitCommandWord) + "\n";
}

std::string AutostartEntryText(const ReminderPlace& place) {
  return "# Written by KELO at the end of a procedure; KELO replaces or removes it.\n"
         "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=KELO reminder\n"
         "Name[ru]=Напоминание KELO\n"
         "Comment=Tells when the course can go on\n"
         "Comment[ru]=Напоминает, когда можно продолжить курс\n"
         // Without the program (the package removed) the desktop skips the entry.
         "TryExec=" +
         DesktopStringValue(place.reminder.string()) +
         "\n"
         "Exec=" +
         DesktopExecProgram(place.reminder.string()) + ReminderArguments(place, &DesktopExecWord) +
         " --at-login\n"
         "NoDisplay=true\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

namespace {

bool LocalFields(int64_t utc_seconds, tm& out) {
  const time_t t = static_cast<time_t>(utc_seconds);
  return localtime_r(&t, &out) != nullptr;
}

// The local wall time at a moment as milliseconds of the date-time scale.
std::optional<int64_t> WallMs(int64_t utc_seconds) {
  tm l{};
  if (!LocalFields(utc_seconds, l)) return std::nullopt;
  const auto t = EncodeDateTime(
      {l.tm_year + 1900, l.tm_mon + 1, l.tm_mday, l.tm_hour, l.tm_min, l.tm_sec > 59 ? 59 : l.tm_sec, 0});
  if (!t) return std::nullopt;
  return ToMilliseconds(*t);
}

}  // namespace

std::optional<int64_t> FirstMomentAtLocal(DateTime local) {
  const CivilDateTime c = DecodeDateTime(local);
  tm want{};
  want.tm_year = c.year - 1900;
  want.tm_mon = c.month - 1;
  want.tm_mday = c.day;
  want.tm_hour = c.hour;
  want.tm_min = c.minute;
  want.tm_sec = c.second;
  want.tm_isdst = -1;
  const time_t guess = mktime(&want);
  if (guess == static_cast<time_t>(-1)) return std::nullopt;
  // The wall time in whole seconds, a fraction rounding up: the moment is never before `local`.
  int64_t goal = ToMilliseconds(local);
  goal = (goal + 999) / 1000 * 1000;
  // Offsets change by at most a few hours: from well before the guess, the first second whose wall time
  // reaches the goal, by minutes and then by seconds.
  constexpr int64_t kReach = 4 * 3600;
  int64_t t = static_cast<int64_t>(guess) - kReach;
  const int64_t end = static_cast<int64_t>(guess) + kReach;
  auto reached = [&](int64_t s) {
    const auto w = WallMs(s);
    return w && *w >= goal;
  };
  while (t < end && !reached(t + 60)) t += 60;
  while (t < end && !reached(t)) ++t;
  if (!reached(t)) return std::nullopt;
  return t;
}

DateTime LocalDateTimeAt(int64_t utc_seconds) {
  const auto w = WallMs(utc_seconds);
  return w ? FromMilliseconds(*w) : 0.0;
}

DateTime LocalNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const auto w = WallMs(ts.tv_sec);
  return w ? FromMilliseconds(*w + ts.tv_nsec / 1000000) : 0.0;
}

}  // namespace kelo
