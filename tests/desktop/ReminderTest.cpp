// The reminder of the next sitting: the time rule, what a close leaves, the moment the local clock
// reaches a time across daylight-saving changes, the reminder's files, and the main window telling the
// desktop session on the headless backend's clock (the screen kept awake, the reminder set or removed).
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "app/Entry.h"
#include "backends/headless/HeadlessPlatform.h"
#include "course/Progress.h"
#include "course/Reminder.h"
#include "framework/DesktopSession.h"
#include "framework/posix/Regional.h"
#include "scene/RC6.h"
#include "scene/Umd5.h"
#include "tests/support/Files.h"
#include "tests/support/Sandbox.h"
#include "tools/remind/ReminderFiles.h"

namespace kelo {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kHour = 3600 * 1000;
constexpr int64_t kMinute = 60 * 1000;

int64_t At(int year, int month, int day, int hour, int minute = 0, int second = 0) {
  return ToMilliseconds(*EncodeDateTime({year, month, day, hour, minute, second, 0}));
}

TEST(ReminderRule, TheTimeRuleOnTheWallClock) {
  const int64_t saved = At(2026, 12, 17, 12);
  struct Case {
    const char* what;
    int64_t saved, now;
    ReminderDecision want;
  };
  const Case cases[] = {
      {"no saved close", 0, saved, {}},
      {"a saved time before the scale", -kHour, saved, {}},
      {"at the close", saved, saved, {ReminderAction::kSchedule, FromMilliseconds(saved + kRestMs)}},
      {"a second before the end",
       saved,
       saved + kRestMs - 1000,
       {ReminderAction::kSchedule, FromMilliseconds(saved + kRestMs)}},
      {"at the end", saved, saved + kRestMs, {ReminderAction::kRemindNow, 0}},
      {"days later", saved, saved + 72 * kHour, {ReminderAction::kRemindNow, 0}},
      // The clock was set back a little (a correction within the slack): still counted from the save.
      {"clock set back by half an hour",
       saved,
       saved - 30 * kMinute,
       {ReminderAction::kSchedule, FromMilliseconds(saved + kRestMs)}},
      // Set back by more (or the save was made with a clock that was ahead): counted from now, never from
      // the future, so the reminder comes at most 17 hours from now.
      {"clock set back by a day",
       saved,
       saved - 24 * kHour,
       {ReminderAction::kSchedule, FromMilliseconds(saved - 24 * kHour + kRestMs)}},
      {"clock set back by a year",
       saved,
       saved - 365 * 24 * kHour,
       {ReminderAction::kSchedule, FromMilliseconds(saved - 365 * 24 * kHour + kRestMs)}},
      // Wall-clock time, as the rest gate counts: across the change to summer time (29 March 2026 in the EU)
      // the reminder is at 13:00 of the wall clock, 16 real hours after a save at 20:00.
      {"across a daylight-saving change",
       At(2026, 3, 28, 20),
       At(2026, 3, 29, 12),
       {ReminderAction::kSchedule, FromMilliseconds(At(2026, 3, 29, 13))}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecideReminder(FromMilliseconds(c.saved), FromMilliseconds(c.now)), c.want) << c.what;
  }
}

TEST(ReminderRule, WhatAPermittedCloseLeaves) {
  const DateTime now = FromMilliseconds(At(2026, 12, 17, 12));
  const DateTime earlier = FromMilliseconds(At(2026, 12, 17, 11));  // an hour ago: its rest still runs
  const DateTime long_ago = FromMilliseconds(At(2026, 12, 10, 11));
  const auto due = [](DateTime t) {
    return std::optional<DateTime>(FromMilliseconds(ToMilliseconds(t) + kRestMs));
  };
  struct Case {
    const char* what;
    CloseFacts facts;
    std::optional<DateTime> want;
  };
  const Case cases[] = {
      {"a procedure close that saved", {.saved = now, .earlier_save = long_ago, .now = now}, due(now)},
      {"the course's end", {.saved = now, .earlier_save = 0, .now = now, .course_over = true}, std::nullopt},
      {"no more reminders asked for",
       {.saved = now, .earlier_save = 0, .now = now, .course_over = false, .turned_off = true},
       std::nullopt},
      {"Exit after the rest", {.saved = std::nullopt, .earlier_save = long_ago, .now = now}, std::nullopt},
      {"Exit on a first run", {.saved = std::nullopt, .earlier_save = 0, .now = now}, std::nullopt},
      {"Exit or a close after a refused rest gate",
       {.saved = std::nullopt, .earlier_save = earlier, .now = now},
       due(earlier)},
  };
  for (const Case& c : cases) EXPECT_EQ(ReminderAfterClose(c.facts), c.want) << c.what;
}

// The TZ rules of a zone for one test, put back after it.
class LocalZone {
 public:
  explicit LocalZone(const char* zone) {
    if (const char* tz = std::getenv("TZ")) old_ = tz;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~LocalZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(ReminderMoment, TheFirstMomentTheLocalClockShowsATime) {
  if (!fs::exists("/usr/share/zoneinfo/Europe/Berlin")) GTEST_SKIP() << "no time zone data (tzdata)";
  LocalZone zone("Europe/Berlin");
  struct Case {
    const char* what;
    int64_t local;
    const char* utc;
  };
  const Case cases[] = {
      {"winter time", At(2026, 12, 18, 5), "2026-12-18 04:00:00 UTC"},
      {"summer time", At(2026, 7, 1, 9, 30, 15), "2026-07-01 07:30:15 UTC"},
      // 02:30 on 29 March does not exist (02:00 jumps to 03:00): first reached at the jump.
      {"a time the change to summer time skips", At(2026, 3, 29, 2, 30), "2026-03-29 01:00:00 UTC"},
      // 02:30 on 25 October comes twice (03:00 goes back to 02:00): the first of them.
      {"a time the change to winter time repeats", At(2026, 10, 25, 2, 30), "2026-10-25 00:30:00 UTC"},
  };
  for (const Case& c : cases) {
    const std::optional<int64_t> moment = FirstMomentAtLocal(FromMilliseconds(c.local));
    ASSERT_TRUE(moment) << c.what;
    EXPECT_EQ(UtcCalendarTime(*moment), c.utc) << c.what;
  }
  // A fraction of a second is never early.
  EXPECT_EQ(UtcCalendarTime(*FirstMomentAtLocal(FromMilliseconds(At(2026, 12, 18, 5) + 1))),
            "2026-12-18 04:00:01 UTC");
}

TEST(ReminderFiles, NamedAfterTheApplicationIdAndQuotedForTheirReaders) {
  const ReminderPlace place{"org.example.kelo", "/opt/KELO 2/bin/kelo-remind", "/opt/KELO 2/bin/kelo",
                            "/home/u/100% \"data\"/KELO/", "/home/u/.config"};
  EXPECT_EQ(TimerUnitName(place.app_id), "org.example.kelo.Reminder.timer");
  EXPECT_EQ(ServiceUnitName(place.app_id), "org.example.kelo.Reminder.service");
  EXPECT_EQ(AutostartFile(place), "/home/u/.config/autostart/org.example.kelo.Reminder.desktop");
  const std::string timer = TimerUnitText(place, 1797566400);
  EXPECT_NE(timer.find("\nOnCalendar=2026-12-18 04:00:00 UTC\n"), std::string::npos) << timer;
  EXPECT_NE(timer.find("\nPersistent=true\n"), std::string::npos);
  EXPECT_NE(timer.find("\nUnit=org.example.kelo.Reminder.service\n"), std::string::npos);
  EXPECT_NE(timer.find("\nConditionPathExists=/opt/KELO 2/bin/kelo-remind\n"), std::string::npos);
  EXPECT_NE(
      ServiceUnitText(place).find("\nExecStart=\"/opt/KELO 2/bin/kelo-remind\" --data "
                                  "\"/home/u/100%% \\\"data\\\"/KELO/\" --start \"/opt/KELO 2/bin/kelo\"\n"),
      std::string::npos)
      << ServiceUnitText(place);
  EXPECT_NE(AutostartEntryText(place).find("\nExec=\"/opt/KELO 2/bin/kelo-remind\" --data "
                                           "\"/home/u/100%% \\\\\"data\\\\\"/KELO/\" --start "
                                           "\"/opt/KELO 2/bin/kelo\" --at-login\n"),
            std::string::npos)
      << AutostartEntryText(place);
  EXPECT_EQ(UnitCommandWord("/usr/bin/kelo-remind"), "/usr/bin/kelo-remind");
  EXPECT_EQ(UnitCommandWord("$HOME\\x"), "\"$$HOME\\\\x\"");
}

// The default data folder keeps the plain name; any other folder (a demo's, a second course's) has one of
// its own, the same whenever it is asked for, so it replaces and removes only its own reminder.
TEST(ReminderFiles, EachDataFolderHasARemindersOfItsOwn) {
  const fs::path home = "/home/u";
  ReminderPlace place{"org.example.kelo",          "/usr/bin/kelo-remind", "/usr/bin/kelo",
                      "/home/u/.local/share/KELO", "/home/u/.config",      DefaultDataFolder(home)};
  EXPECT_EQ(DefaultDataFolder(home), "/home/u/.local/share/KELO");
  EXPECT_EQ(ReminderName(place), "org.example.kelo.Reminder");
  EXPECT_EQ(TimerUnitName(place), "org.example.kelo.Reminder.timer");
  place.data_dir = "/home/u/.local/share/KELO/";  // the same folder, written another way
  EXPECT_EQ(ReminderName(place), "org.example.kelo.Reminder");
  place.data_dir = "/home/u/src/kelo/build/demo-home/KELO";
  const std::string demo = ReminderName(place);
  EXPECT_EQ(demo.rfind("org.example.kelo.Reminder-", 0), 0u) << demo;
  EXPECT_EQ(demo.size(), std::string("org.example.kelo.Reminder-").size() + 16) << demo;
  EXPECT_EQ(ReminderName(place), demo);
  EXPECT_EQ(TimerUnitName(place), demo + ".timer");
  EXPECT_EQ(ServiceUnitName(place), demo + ".service");
  EXPECT_EQ(AutostartFile(place), "/home/u/.config/autostart/" + demo + ".desktop");
  EXPECT_NE(TimerUnitText(place, 1797566400).find("\nUnit=" + demo + ".service\n"), std::string::npos);
  EXPECT_TRUE(g_application_id_is_valid(demo.c_str())) << demo;
  place.data_dir = "/home/u/other/KELO";
  EXPECT_NE(ReminderName(place), demo);
  // No default folder known: every folder is the default.
  place.default_data_dir.clear();
  EXPECT_EQ(ReminderName(place), "org.example.kelo.Reminder");
}

// The folder names a user may have: each path as the desktop and systemd read the files back.
struct HostilePath {
  const char* what;
  const char* folder;  // the install folder and the data folder's parent
};
constexpr HostilePath kHostilePaths[] = {
    {"a blank", "my progs"}, {"a quote", "it's"},
    {"a dollar", "p$x"},     {"a double quote and a backslash", "a\"b\\c"},
    {"a per cent", "100%"},  {"a line end", "two\nlines"},
};

// The autostart entry as GLib reads it: TryExec finds the program (else no entry is made at all), and the
// Exec line splits into the very words the reminder was set with.
TEST(ReminderFiles, TheAutostartEntryWorksForAnyPath) {
  for (const HostilePath& c : kHostilePaths) {
    test::Sandbox sandbox("kelo-reminder-entry");
    const fs::path bin = sandbox / c.folder / "bin";
    fs::create_directories(bin);
    const fs::path program = bin / "kelo-remind";
    test::WriteFile(program, "#!/bin/sh\n");
    fs::permissions(program, fs::perms::owner_all);
    const ReminderPlace place{"org.example.kelo", program, bin / "kelo", sandbox / c.folder / "KELO",
                              sandbox / "config"};
    const fs::path entry = sandbox / "entry.desktop";
    test::WriteFile(entry, AutostartEntryText(place));
    GKeyFile* file = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) << c.what;
    gchar* tryExec = g_key_file_get_string(file, "Desktop Entry", "TryExec", nullptr);
    ASSERT_TRUE(tryExec) << c.what;
    EXPECT_EQ(std::string(tryExec), program.string()) << c.what;
    g_free(tryExec);
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    ASSERT_TRUE(exec) << c.what;
    // Field codes first ("%%" is a per cent), then the words by the shell's quoting, as GLib launches it.
    std::string line = exec;
    g_free(exec);
    for (std::size_t at = line.find("%%"); at != std::string::npos; at = line.find("%%", at + 1))
      line.erase(at, 1);
    gchar** argv = nullptr;
    ASSERT_TRUE(g_shell_parse_argv(line.c_str(), nullptr, &argv, nullptr)) << c.what << ": " << line;
    std::vector<std::string> words;
    for (gchar** w = argv; *w; ++w) words.emplace_back(*w);
    g_strfreev(argv);
    std::vector<std::string> want = {program.string(),       "--data",    place.data_dir.string(), "--start",
                                     place.program.string(), "--at-login"};
    // A program path with a "%" is started through env (GLib looks for the program before it expands "%%").
    if (program.string().find('%') != std::string::npos) want.insert(want.begin(), "/usr/bin/env");
    EXPECT_EQ(words, want) << c.what;
    g_key_file_free(file);
    // GLib's own loader refuses an entry whose TryExec or Exec program it cannot find.
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    EXPECT_TRUE(info) << c.what << ": its program not found";
    if (info) g_object_unref(info);
  }
}

// systemd's own reading of the files: the unit files with systemd-analyze verify, the time with
// systemd-analyze calendar. The user's manager does not run in a test's container, so no timer fires here.
TEST(ReminderFiles, SystemdReadsTheUnits) {
  if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0) GTEST_SKIP() << "no systemd-analyze";
  test::Sandbox sandbox("kelo-reminder-units");
  const fs::path program = sandbox / "bin" / "kelo-remind";
  fs::create_directories(program.parent_path());
  test::WriteFile(program, "#!/bin/sh\n");
  fs::permissions(program, fs::perms::owner_all);
  const ReminderPlace place{"org.example.kelo", program, sandbox / "bin" / "kelo", sandbox / "data" / "KELO",
                            sandbox / "config"};
  const fs::path units = UserUnitFolder(place);
  fs::create_directories(units);
  test::WriteFile(units / TimerUnitName(place.app_id), TimerUnitText(place, 1797566400));
  test::WriteFile(units / ServiceUnitName(place.app_id), ServiceUnitText(place));
  // The user's manager needs a runtime folder even to read files.
  const fs::path runtime = sandbox / "run";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  const std::string verify = "cd '" + units.string() + "' && XDG_RUNTIME_DIR='" + runtime.string() +
                             "' systemd-analyze verify --user ./" + TimerUnitName(place.app_id) + " ./" +
                             ServiceUnitName(place.app_id) + " 2>&1";
  FILE* out = popen(verify.c_str(), "r");
  ASSERT_TRUE(out);
  std::string said;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, out)) said += buffer;
  const int status = pclose(out);
  EXPECT_EQ(status, 0) << said;
  EXPECT_EQ(said, "");
  const std::string calendar = "systemd-analyze calendar '" + UtcCalendarTime(1797566400) + "' 2>&1";
  out = popen(calendar.c_str(), "r");
  ASSERT_TRUE(out);
  said.clear();
  while (fgets(buffer, sizeof buffer, out)) said += buffer;
  EXPECT_EQ(pclose(out), 0) << said;
  EXPECT_NE(said.find("Normalized form: 2026-12-18 04:00:00 UTC"), std::string::npos) << said;
}

// The units for every path above: systemd reads them without a word, or, for a program path that a unit
// cannot name (a line end), they are not written and the reason is given.
TEST(ReminderFiles, SystemdReadsTheUnitsForAnyPathOrTheyAreRefused) {
  if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0) GTEST_SKIP() << "no systemd-analyze";
  for (const HostilePath& c : kHostilePaths) {
    test::Sandbox sandbox("kelo-reminder-paths");
    const fs::path bin = sandbox / c.folder / "bin";
    fs::create_directories(bin);
    const fs::path program = bin / "kelo-remind";
    test::WriteFile(program, "#!/bin/sh\n");
    fs::permissions(program, fs::perms::owner_all);
    ReminderPlace place{"org.example.kelo", program, bin / "kelo", sandbox / c.folder / "KELO",
                        sandbox / "config"};
    if (std::string(c.folder).find('\n') != std::string::npos) {
      const auto problem = UnitPathProblem(place);
      ASSERT_TRUE(problem) << c.what;
      EXPECT_NE(problem->find(program.string()), std::string::npos) << *problem;
      // The program elsewhere, the data folder and the program to start still under that name: the
      // command line's words carry the line end as an escape.
      place.reminder = sandbox / "kelo-remind";
      test::WriteFile(place.reminder, "#!/bin/sh\n");
      fs::permissions(place.reminder, fs::perms::owner_all);
    }
    EXPECT_FALSE(UnitPathProblem(place)) << c.what;
    const fs::path units = UserUnitFolder(place);
    fs::create_directories(units);
    test::WriteFile(units / TimerUnitName(place), TimerUnitText(place, 1797566400));
    test::WriteFile(units / ServiceUnitName(place), ServiceUnitText(place));
    const fs::path runtime = sandbox / "run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    gchar* quotedUnits = g_shell_quote(units.c_str());
    gchar* quotedRuntime = g_shell_quote(runtime.c_str());
    const std::string verify = std::string("cd ") + quotedUnits + " && XDG_RUNTIME_DIR=" + quotedRuntime +
                               " systemd-analyze verify --user ./" + TimerUnitName(place) + " ./" +
                               ServiceUnitName(place) + " 2>&1";
    g_free(quotedUnits);
    g_free(quotedRuntime);
    FILE* out = popen(verify.c_str(), "r");
    ASSERT_TRUE(out);
    std::string said;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, out)) said += buffer;
    EXPECT_EQ(pclose(out), 0) << c.what << ": " << said;
    EXPECT_EQ(said, "") << c.what;
  }
}

// The main window on the headless backend with a session that records what it is told.
class RecordingSession final : public DesktopSession {
 public:
  void KeepAwake(bool on) override { events.push_back(on ? "awake" : "asleep"); }
  void SetReminder(std::optional<DateTime> due, const UString&) override {
    events.push_back(due ? "remind at " + std::to_string(ToMilliseconds(*due)) : "no reminder");
  }
  std::vector<std::string> events;
};

class SessionPlatform final : public HeadlessPlatform {
 public:
  using HeadlessPlatform::HeadlessPlatform;
  DesktopSession* Session() override { return &session; }
  // A message box goes into the session's record too: what the session was told before it opened.
  void ShowMessageBox(MessageBoxKind kind, const UString& caption, const UString& text) override {
    session.events.push_back("box " + ToUtf8(text.substr(0, text.find(u'!'))));
    HeadlessPlatform::ShowMessageBox(kind, caption, text);
  }
  RecordingSession session;
};

// A data folder with the scenes the cases below show, sealed with their keys.
class Course {
 public:
  Course() {
    fs::create_directories(data());
    std::string keys;
    for (const char* scene : {"base1.db", "base6.db", "base7.db", "base8.db", "base10.db"}) {
      const std::string key = std::string("key of ") + scene;
      std::string package = "FWS" + std::string(29, '\x01') + std::string(15, '\x5A');
      Rc6Context ctx;
      ctx.SetKeyText(FromUtf8(Md5HexDigest(key)));
      ctx.EncryptBlocks(reinterpret_cast<uint8_t*>(package.data()), package.size() / kRc6BlockBytes);
      test::WriteFile(data() / scene, package);
      keys += std::string(scene) + "=" + key + "\n";
    }
    test::WriteFile(data() / ToUtf8(kKeysFileName), keys);
  }
  UString app_data() const { return FromUtf8(root_.dir().string()); }
  fs::path data() const { return root_ / "KELO"; }

 private:
  test::Sandbox root_{"kelo-reminder-course"};
};

class SessionHook : public testing::Test {
 protected:
  // Starts the program at `now` on the course, with a progress file of `step` saved at `saved` under
  // `written_by` (none for step 0).
  void Start(int64_t now, int32_t step = 0, int64_t saved = 0, const RegionalSettings* written_by = nullptr) {
    if (step) {
      test::WriteFile(course_.data() / ToUtf8(kProgressFileName),
                      FormatProgress(step, FromMilliseconds(saved), written_by ? *written_by : *regional_));
    }
    platform_ = std::make_unique<SessionPlatform>(*regional_, [](const std::string&) {});
    program_ =
        std::make_unique<KeloProgram>(*platform_, ProductSite{u"example.org", u"https://example.org/"});
    platform_->SetLocalAppDataPath(course_.app_data());
    platform_->SetClock(now);
    ASSERT_TRUE(program_->Start());
  }
  std::vector<std::string>& events() { return platform_->session.events; }
  static std::string RemindAt(int64_t ms) { return "remind at " + std::to_string(ms); }

  std::unique_ptr<PosixRegionalSettings> regional_ = std::make_unique<PosixRegionalSettings>("C");
  Course course_;
  std::unique_ptr<SessionPlatform> platform_;
  std::unique_ptr<KeloProgram> program_;
};

const int64_t kNow = At(2026, 12, 17, 12);
// The rest gate's refusal as the session's record holds it.
const std::string kRefusal = "box С окончания прошлой процедуры не прошло 17 часов";

TEST_F(SessionHook, AProcedureCloseKeepsTheScreenAwakeUntilItAndLeavesTheReminderOfItsRest) {
  Start(kNow, 11, kNow - 30 * kHour);  // row 11, the end scene of procedure 1, comes next
  EXPECT_EQ(events(), (std::vector<std::string>{"awake"}));
  platform_->Advance(5 * kMinute);
  platform_->RaiseFSCommand(u"NextBtn", u"");  // row 11: the end scene
  platform_->RaiseFSCommand(u"NextBtn", u"");  // row 12: the procedure closes, saved
  ASSERT_TRUE(platform_->terminated());
  EXPECT_EQ(events(), (std::vector<std::string>{"awake", RemindAt(kNow + 5 * kMinute + kRestMs), "asleep"}));
}

TEST_F(SessionHook, ExitAfterTheRestRemovesTheReminder) {
  Start(kNow, 15, kNow - 30 * kHour);
  platform_->RaiseFSCommand(u"Exit", u"");
  ASSERT_TRUE(platform_->terminated());
  EXPECT_EQ(events(), (std::vector<std::string>{"awake", "no reminder", "asleep"}));
}

TEST_F(SessionHook, ARefusedRestGateNeverKeepsTheScreenAwakeAndKeepsTheReminder) {
  // Saved an hour ago: the gate refuses during start-up, the end scene shows again.
  Start(kNow, 13, kNow - kHour);
  EXPECT_EQ(events(), std::vector<std::string>{kRefusal});
  platform_->RaiseFSCommand(u"Exit", u"");
  ASSERT_TRUE(platform_->terminated());
  EXPECT_EQ(events(), (std::vector<std::string>{kRefusal, RemindAt(kNow - kHour + kRestMs)}));
}

TEST_F(SessionHook, ARestGateRefusedInTheMiddleOfASittingLetsTheScreenSleepWhileItsMessageIsUp) {
  // Saved 30 hours ago: the gate lets the sitting start (row 14 shows base6, the step is 15).
  Start(kNow, 13, kNow - 30 * kHour);
  EXPECT_EQ(events(), (std::vector<std::string>{"awake"}));
  // During the sitting the clock is set back a day, and the user goes back and on to the gate again: only
  // six hours since the save, so it refuses.
  platform_->SetClock(kNow - 24 * kHour);
  platform_->RaiseFSCommand(u"PrevBtn", u"");
  EXPECT_EQ(events(), (std::vector<std::string>{"awake", "asleep", kRefusal}));
  // The sitting does not start again behind the message: the end scene shows, and Exit leaves the reminder.
  platform_->RaiseFSCommand(u"Exit", u"");
  ASSERT_TRUE(platform_->terminated());
  EXPECT_EQ(events(),
            (std::vector<std::string>{"awake", "asleep", kRefusal, RemindAt(kNow - 30 * kHour + kRestMs)}));
}

TEST_F(SessionHook, TheCoursesEndRemovesTheReminder) {
  Start(kNow, 53, kNow - 2 * kHour);  // row 53, the final scene, then 54 closes the course
  platform_->RaiseFSCommand(u"NextBtn", u"");
  ASSERT_TRUE(platform_->terminated());
  EXPECT_EQ(events(), (std::vector<std::string>{"awake", "no reminder", "asleep"}));
}

TEST_F(SessionHook, NoReminderOnceTheUserAskedForNone) {
  test::WriteFile(course_.data() / ToUtf8(kReminderOffFileName), "");
  Start(kNow, 11, kNow - 30 * kHour);
  platform_->RaiseFSCommand(u"NextBtn", u"");
  platform_->RaiseFSCommand(u"NextBtn", u"");
  ASSERT_TRUE(platform_->terminated());
  EXPECT_EQ(events(), (std::vector<std::string>{"awake", "no reminder", "asleep"}));
}

TEST_F(SessionHook, AProgressFileFromAnotherLocaleGivesTheSameReminder) {
  // Written under US settings (month first, 12-hour clock), read under German ones (day first).
  if (!PosixRegionalSettings::IsAvailable("en_US.UTF-8") ||
      !PosixRegionalSettings::IsAvailable("de_DE.UTF-8"))
    GTEST_SKIP() << "en_US.UTF-8 or de_DE.UTF-8 is not installed (tools/setup.sh installs them)";
  const PosixRegionalSettings us("en_US.UTF-8");
  regional_ = std::make_unique<PosixRegionalSettings>("de_DE.UTF-8");
  const int64_t saved = At(2026, 12, 5, 21, 15, 30);  // 12/5/2026: also a date of 12 May when read day first
  Start(saved + 2 * kHour, 13, saved, &us);
  platform_->RaiseFSCommand(u"Exit", u"");
  ASSERT_TRUE(platform_->terminated());
  EXPECT_EQ(events(), (std::vector<std::string>{kRefusal, RemindAt(saved + kRestMs)}));
}

}  // namespace
}  // namespace kelo
