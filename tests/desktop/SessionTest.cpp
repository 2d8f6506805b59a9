// The program on a desktop session of the test's own: each case runs under dbus-run-session (a private
// session bus) with stand-ins for the notification server, the screen saver and the user's systemd
// manager (session-standin.py, which logs every call), on a virtual X server with openbox. The real kelo
// plays the demo course; the real kelo-remind shows its notification. The user's systemd manager does not
// run in these containers: the tests stop where the manager would take the timer over, and check the
// unit files it would read (ReminderTest checks them with systemd-analyze).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "course/Progress.h"
#include "course/Reminder.h"
#include "framework/posix/Regional.h"
#include "tests/gui/Desktop.h"
#include "tests/gui/DesktopTest.h"
#include "tests/gui/KeloRun.h"
#include "tests/support/Files.h"
#include "tools/remind/ReminderFiles.h"

namespace kelo {
namespace {

using namespace kelo::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Where the demo course places its buttons (the screen has the demo stage's size).
constexpr Box kForwardButton{1040, 690, 200, 64};  // "Далее"
constexpr Box kExitButton{40, 690, 170, 64};       // "Выход"
constexpr const char* kTimer = "org.example.kelo.Reminder.timer";

void Click(const Box& b) {
  Capture("xdotool mousemove " + std::to_string(b.CentreX()) + " " + std::to_string(b.CentreY()) +
          " click 1");
}

// Clicks a button of the scene until the program ends (a scene takes clicks once it is painted); its exit
// code.
std::optional<int> ClickUntilExit(KeloRun& kelo, const Box& b) {
  std::optional<int> code;
  PollUntil(
      [&] {
        Click(b);
        code = kelo.Exit(std::chrono::milliseconds(500));
        return code.has_value();
      },
      kSceneTimeout, std::chrono::milliseconds(0));
  return code;
}

std::string Decimal(const std::string& x_id) { return std::to_string(std::stoul(x_id)); }

class SessionTest : public DesktopTest {
 protected:
  static void SetUpTestSuite() {
    std::string missing = MissingTools({"Xvfb", "openbox", "xdotool", "xprop", "xmessage", "gdbus"});
    if (std::system("/usr/bin/python3 -c 'from gi.repository import Gio' 2>/dev/null") != 0)
      missing += " python3-gi";
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) missing += " dbus-run-session";
    StartDesktop(missing);
  }

  void SetUp() override {
    DesktopTest::SetUp();
    if (!GoesOn()) return;
    // The user's usual data folder, under a home of the test's own: the reminder has its plain name.
    kelo_.SetHome(user_ / ".local" / "share");
    ASSERT_TRUE(kelo_.InstallCourse());
    fs::create_directories(config_);
  }

  void TearDown() override {
    kelo_.Stop();
    for (pid_t p : others_) Stop(p);
  }

  // Starts the stand-ins with `options` and waits until their names are owned.
  void StartServices(std::vector<std::string> options = {}) {
    std::vector<std::string> argv = {KELO_SESSION_STANDIN, log_.string()};
    argv.insert(argv.end(), options.begin(), options.end());
    others_.push_back(Spawn(argv));
    ASSERT_TRUE(PollUntil([&] { return Log().find("ready\n") != std::string::npos; }, kShortTimeout))
        << "the stand-in services did not start";
  }
  std::string Log() const { return TryReadFile(log_).value_or(""); }
  bool Logged(const std::string& line) const { return Log().find(line) != std::string::npos; }
  bool WaitLogged(const std::string& line, std::chrono::milliseconds timeout = kShortTimeout) const {
    return PollUntil([&] { return Logged(line); }, timeout);
  }

  // The home is the test's own; the cache stays where it was: without XDG_RUNTIME_DIR, GLib takes it for
  // the runtime folder, where WebKit's sandbox makes sockets whose paths must stay short.
  std::vector<std::string> Env() const {
    return {"XDG_CONFIG_HOME=" + config_.string(), "HOME=" + user_.string(), "XDG_CACHE_HOME=" + Cache()};
  }
  static std::string Cache() {
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache) return cache;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "/tmp") + "/.cache";
  }
  void StartKelo(std::vector<std::string> env = {}) {
    std::vector<std::string> all = Env();
    all.insert(all.end(), env.begin(), env.end());
    const std::optional<std::string> window = kelo_.Start(all);
    ASSERT_TRUE(window) << "no KELO window";
    window_ = *window;
  }
  // A progress file of `step` saved `ago` before now, in ISO 8601 (which every regional setting reads).
  void SaveProgress(int step, std::chrono::seconds ago) const {
    const time_t t = time(nullptr) - ago.count();
    tm l{};
    localtime_r(&t, &l);
    char date[64];
    strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &l);
    WriteFile(kelo_.data() / "KELO_step.ini", std::to_string(step) + "\r\n" + date + "\r\n");
  }
  fs::path TimerFile() const { return config_ / "systemd" / "user" / kTimer; }

  KeloRun kelo_{sandbox_.dir()};
  fs::path log_ = sandbox_ / "session.log";
  fs::path config_ = sandbox_ / "config";
  fs::path user_ = sandbox_ / "user";  // HOME
  std::vector<pid_t> others_;
  std::string window_;
};

TEST_F(SessionTest, TheScreenIsKeptAwakeFromTheFirstSceneAndReleasedAtExit) {
  StartServices();
  StartKelo();
  ASSERT_TRUE(WaitLogged("Inhibit 1 app=KELO reason=Идёт занятие курса KELO\n", kStartTimeout)) << Log();
  ASSERT_EQ(ClickUntilExit(kelo_, kExitButton), 0);
  EXPECT_TRUE(Logged("UnInhibit 1\n")) << Log();
  EXPECT_FALSE(Logged("Released 1")) << "released only by the program's end: " << Log();
  // Nothing was saved and no rest runs: no reminder, and the manager was not asked for one.
  EXPECT_FALSE(Logged(kTimer)) << Log();
  EXPECT_FALSE(fs::exists(TimerFile()));
}

// kelo-install-course holds the lock a running KELO holds on its data folder: while KELO plays the course
// nothing is repaired (and the tool says why); once KELO has ended, the same run repairs it.
TEST_F(SessionTest, TheInstallToolLeavesTheCourseThatKeloPlaysAlone) {
  StartServices();
  StartKelo();
  ASSERT_TRUE(WaitLogged("Inhibit 1 ", kStartTimeout)) << Log();
  const fs::path package = kelo_.data() / "base3.db";
  fs::permissions(package, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::string install = std::string("'") + KELO_INSTALL_COURSE_TOOL + "' '" + KELO_DEMO_COURSE_DIR +
                              "' '" + kelo_.data().string() + "' 2>&1; echo \"exit $?\"";
  const std::string refused = Capture(install);
  EXPECT_NE(refused.find("KELO is running on this course"), std::string::npos) << refused;
  EXPECT_NE(refused.find("exit 1"), std::string::npos) << refused;
  EXPECT_EQ(fs::status(package).permissions() & fs::perms::owner_write, fs::perms::none);
  ASSERT_EQ(ClickUntilExit(kelo_, kExitButton), 0);
  const std::string repaired = Capture(install);
  EXPECT_NE(repaired.find("base3.db: permissions restored to 0644"), std::string::npos) << repaired;
  EXPECT_NE(repaired.find("exit 0"), std::string::npos) << repaired;
}

// A desktop without a screen saver service is a normal desktop: the program says nothing about it on its
// terminal (only at GLib's debug level), and goes on.
TEST_F(SessionTest, NoScreenSaverServiceIsNoCauseForTheLog) {
  StartServices({"--no-screensaver"});
  StartKelo();
  ASSERT_EQ(ClickUntilExit(kelo_, kExitButton), 0);
  const std::string said = TryReadFile(sandbox_ / "kelo.log").value_or("");
  EXPECT_EQ(said.find("screen saver"), std::string::npos) << said;
  EXPECT_EQ(said.find("ServiceUnknown"), std::string::npos) << said;
}

TEST_F(SessionTest, AProcedureCloseReleasesTheScreenAndLeavesATimerForTheEndOfTheRest) {
  StartServices();
  SaveProgress(11, 30h);  // start-up runs row 11: the end scene of procedure 1
  StartKelo();
  ASSERT_TRUE(WaitLogged("Inhibit 1 ", kStartTimeout)) << Log();
  ASSERT_EQ(ClickUntilExit(kelo_, kForwardButton), 0);  // row 12: the procedure closes and is saved
  EXPECT_TRUE(Logged("UnInhibit 1\n")) << Log();
  EXPECT_TRUE(
      Logged("Reload\nEnableUnitFiles org.example.kelo.Reminder.timer runtime=False force=True\n"
             "RestartUnit org.example.kelo.Reminder.timer replace\n"))
      << Log();
  // The timer is due 17 hours after the time the progress file now holds (to the second, rounded up).
  const auto progress = TryReadFile(kelo_.data() / "KELO_step.ini");
  ASSERT_TRUE(progress);
  const PosixRegionalSettings regional("");
  const ProgressContent saved = ParseProgress(*progress, regional);
  ASSERT_EQ(saved.CourseStep, 13);
  ASSERT_TRUE(saved.LastRunEnd);
  const auto timer = TryReadFile(TimerFile());
  ASSERT_TRUE(timer) << "no timer in " << TimerFile();
  const int64_t due_ms = ToMilliseconds(*saved.LastRunEnd) + kRestMs;
  const int64_t due = *FirstMomentAtLocal(FromMilliseconds(due_ms));
  const bool on_time = timer->find("OnCalendar=" + UtcCalendarTime(due) + "\n") != std::string::npos ||
                       timer->find("OnCalendar=" + UtcCalendarTime(due + 1) + "\n") != std::string::npos;
  EXPECT_TRUE(on_time) << *timer << "wanted " << UtcCalendarTime(due);
  EXPECT_NE(timer->find("Persistent=true\n"), std::string::npos);
  const auto service = TryReadFile(config_ / "systemd" / "user" / "org.example.kelo.Reminder.service");
  ASSERT_TRUE(service);
  EXPECT_NE(service->find("kelo-remind --data " + kelo_.data().string() + "/ --start "), std::string::npos)
      << *service;
}

TEST_F(SessionTest, NoInhibitionWhileTheRestGateRefusesAndTheReminderOfTheRestStays) {
  StartServices();
  SaveProgress(13, 1h);  // the rest has 16 hours to go
  // The message comes during start-up, before the window shows.
  std::optional<std::string> box;
  bool inhibited_meanwhile = false;
  const std::optional<std::string> window = kelo_.Start(Env(), [&] {
    box = WaitForWindow("Information", kStartTimeout);
    if (!box) return;
    inhibited_meanwhile = Logged("Inhibit");
    Capture("xdotool windowactivate --sync " + *box + " key Return");
  });
  ASSERT_TRUE(box) << "no rest message";
  EXPECT_FALSE(inhibited_meanwhile) << Log();
  ASSERT_TRUE(window);
  window_ = *window;
  // The end scene again: Далее closes, saving nothing.
  ASSERT_EQ(ClickUntilExit(kelo_, kForwardButton), 0);
  EXPECT_FALSE(Logged("Inhibit")) << Log();
  EXPECT_TRUE(Logged("RestartUnit org.example.kelo.Reminder.timer replace\n")) << Log();
}

TEST_F(SessionTest, TheInhibitionEndsWhenTheProgramIsKilled) {
  StartServices();
  StartKelo();
  ASSERT_TRUE(WaitLogged("Inhibit 1 ", kStartTimeout)) << Log();
  kill(kelo_.pid(), SIGKILL);
  ASSERT_TRUE(kelo_.Exit(kShortTimeout));
  EXPECT_TRUE(WaitLogged("Released 1 (its caller left the bus)\n")) << Log();
}

TEST_F(SessionTest, ASecondStartBringsTheRunningWindowToTheFrontAndEnds) {
  StartServices();
  StartKelo();
  ASSERT_TRUE(WaitLogged("Inhibit 1 ", kStartTimeout)) << Log();
  const fs::path movie = kelo_.data() / "KELO_Temp.db";
  ASSERT_TRUE(fs::exists(movie));
  const auto movie_bytes = TryReadFile(movie);
  const auto movie_time = fs::last_write_time(movie);
  Capture("xdotool windowminimize --sync " + window_);
  const fs::path said = sandbox_ / "second.log";
  const int out = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const pid_t second =
      Spawn({KELO_PROGRAM},
            {.stdout_fd = out,
             .stderr_fd = out,
             .env = {"XDG_DATA_HOME=" + kelo_.home().string(), "XDG_CONFIG_HOME=" + config_.string()}});
  close(out);
  EXPECT_EQ(WaitExit(second, kShortTimeout), 0);
  // A second start is a normal thing: it says nothing (no GLib warning either).
  EXPECT_EQ(TryReadFile(said), "");
  EXPECT_TRUE(
      PollUntil([&] { return Capture("xdotool getactivewindow") == Decimal(window_) + "\n"; }, kShortTimeout))
      << "the running window did not come to the front";
  EXPECT_EQ(Capture("xdotool search --onlyvisible --name '^KELO$'"), Decimal(window_) + "\n");
  EXPECT_EQ(TryReadFile(movie), movie_bytes);
  EXPECT_EQ(fs::last_write_time(movie), movie_time);
  EXPECT_FALSE(fs::exists(kelo_.data() / "TempCrupt.tmp"));
  EXPECT_FALSE(fs::exists(kelo_.data() / "KELO_step.ini"));
  EXPECT_EQ(kill(kelo_.pid(), 0), 0) << "the first program ended";
}

TEST_F(SessionTest, WithoutASessionBusTheDataFolderLockStopsASecondStart) {
  const std::string no_bus = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (sandbox_ / "no-bus").string();
  SaveProgress(5, 2h);
  StartKelo({no_bus});
  const auto progress = TryReadFile(kelo_.data() / "KELO_step.ini");
  const auto progress_time = fs::last_write_time(kelo_.data() / "KELO_step.ini");
  const pid_t second = Spawn({KELO_PROGRAM}, {.env = {"XDG_DATA_HOME=" + kelo_.home().string(),
                                                      "XDG_CONFIG_HOME=" + config_.string(), no_bus}});
  const std::optional<std::string> box = WaitForWindow("KELO", kShortTimeout, window_);
  ASSERT_TRUE(box) << "the second program said nothing";
  Capture("xdotool windowactivate --sync " + *box + " key Return");
  EXPECT_EQ(WaitExit(second, kShortTimeout), 0);
  EXPECT_EQ(TryReadFile(kelo_.data() / "KELO_step.ini"), progress);
  EXPECT_EQ(fs::last_write_time(kelo_.data() / "KELO_step.ini"), progress_time);
  EXPECT_EQ(kill(kelo_.pid(), 0), 0) << "the first program ended";
}

TEST_F(SessionTest, AWindowOpenedLaterIsSeenAboveTheProgramWhichIsOnTopAgainAfterIt) {
  StartServices();
  StartKelo();
  ASSERT_TRUE(WaitLogged("Inhibit 1 ", kStartTimeout)) << Log();
  ASSERT_TRUE(PollUntil([&] { return Capture("xdotool getactivewindow") == Decimal(window_) + "\n"; },
                        kShortTimeout));
  const pid_t other = Spawn({"xmessage", "-title", "Other", "-center", "A message of another program"});
  others_.push_back(other);
  const std::optional<std::string> message = WaitForWindow("Other", kShortTimeout);
  ASSERT_TRUE(message);
  // It has the focus, and it is stacked above the program (the stacking list runs bottom to top).
  EXPECT_TRUE(PollUntil(
      [&] {
        const std::string stacking = Capture("xprop -root _NET_CLIENT_LIST_STACKING");
        char kelo_hex[32], other_hex[32];
        std::snprintf(kelo_hex, sizeof kelo_hex, "0x%lx", std::stoul(window_));
        std::snprintf(other_hex, sizeof other_hex, "0x%lx", std::stoul(*message));
        const size_t k = stacking.find(kelo_hex), o = stacking.find(other_hex);
        return Capture("xdotool getactivewindow") == Decimal(*message) + "\n" && k != std::string::npos &&
               o != std::string::npos && o > k;
      },
      kShortTimeout))
      << Capture("xprop -root _NET_CLIENT_LIST_STACKING _NET_ACTIVE_WINDOW");
  EXPECT_EQ(Capture("xprop -id " + window_ + " _NET_WM_STATE").find("_NET_WM_STATE_ABOVE"),
            std::string::npos);
  Stop(other);
  others_.pop_back();
  // Back to the program: active and on top again.
  EXPECT_TRUE(PollUntil(
      [&] {
        return Capture("xdotool getactivewindow") == Decimal(window_) + "\n" &&
               Capture("xprop -id " + window_ + " _NET_WM_STATE").find("_NET_WM_STATE_ABOVE") !=
                   std::string::npos;
      },
      kShortTimeout))
      << Capture("xprop -id " + window_ + " _NET_WM_STATE");
}

// Every file under a folder with its bytes, links as what they hold.
std::map<std::string, std::string> FilesUnder(const fs::path& top) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(top)) {
    const std::string name = fs::relative(e.path(), top).string();
    if (e.is_symlink()) {
      files[name] = "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      files[name] = TryReadFile(e.path()).value_or("(unreadable)");
    } else {
      files[name] = "(folder)";
    }
  }
  return files;
}

// tools/run-demo.sh as a user runs it, with a home whose configuration holds the reminder of the user's
// own course: a save in the demo writes only inside the demo's home, and its reminder, under a name of
// its own, never replaces, stops or disables the user's.
TEST_F(SessionTest, ADemoSaveLeavesTheUsersConfigurationAndReminderAsTheyWere) {
  StartServices();
  const fs::path units = user_ / ".config" / "systemd" / "user";
  fs::create_directories(units);
  fs::create_directories(user_ / ".config" / "autostart");
  WriteFile(units / kTimer, "[Timer]\nOnCalendar=2030-01-01 00:00:00 UTC\n");
  WriteFile(units / "org.example.kelo.Reminder.service", "[Service]\nExecStart=/usr/bin/kelo-remind\n");
  WriteFile(user_ / ".config" / "autostart" / "org.example.kelo.Reminder.desktop", "[Desktop Entry]\n");
  WriteFile(user_ / ".config" / "other-program.conf", "theirs\n");
  const auto before = FilesUnder(user_);
  // A build folder as the demo uses it: the program and the demo course of this build.
  const fs::path build = sandbox_ / "build";
  fs::create_directories(build);
  fs::create_directory_symlink(fs::path(KELO_PROGRAM).parent_path(), build / "app");
  fs::create_directory_symlink(KELO_DEMO_COURSE_DIR, build / "demo-course");
  // The demo goes on at row 11, the end scene of procedure 1, whose Далее saves and closes.
  const fs::path demoData = build / "demo-home" / "KELO";
  fs::create_directories(demoData);
  const time_t t = time(nullptr) - 30 * 3600;
  tm l{};
  localtime_r(&t, &l);
  char date[64];
  strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &l);
  WriteFile(demoData / "KELO_step.ini", std::string("11\r\n") + date + "\r\n");
  std::vector<std::string> argv = {"env",           "-u", "XDG_CONFIG_HOME", "-u",
                                   "XDG_DATA_HOME", "-u", "XDG_STATE_HOME",  "XDG_CACHE_HOME=" + Cache()};
  for (const std::string& e : kGenerousPlayerBounds) argv.push_back(e);
  argv.insert(argv.end(),
              {"HOME=" + user_.string(), "bash", KELO_RUN_DEMO, "--no-build", "--build", build.string()});
  const int log = open((sandbox_ / "demo.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const pid_t demo = Spawn(argv, {.stdout_fd = log, .stderr_fd = log});
  close(log);
  others_.push_back(demo);
  const std::optional<std::string> window = WaitForWindow("KELO", kStartTimeout);
  ASSERT_TRUE(window) << TryReadFile(sandbox_ / "demo.log").value_or("");
  std::optional<int> code;
  PollUntil(
      [&] {
        Click(kForwardButton);
        code = WaitExit(demo, std::chrono::milliseconds(500));
        return code.has_value();
      },
      kSceneTimeout, std::chrono::milliseconds(0));
  ASSERT_EQ(code, 0) << TryReadFile(sandbox_ / "demo.log").value_or("");
  others_.pop_back();
  // The save happened, and set the demo's reminder, under a name of its own, in the demo's home.
  const auto progress = TryReadFile(demoData / "KELO_step.ini");
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->substr(0, 4), "13\r\n") << *progress;
  EXPECT_TRUE(Logged("RestartUnit org.example.kelo.Reminder-")) << Log();
  bool demoTimer = false;
  if (fs::is_directory(build / "demo-home" / "config" / "systemd" / "user")) {
    for (const auto& e : fs::directory_iterator(build / "demo-home" / "config" / "systemd" / "user"))
      demoTimer = demoTimer || e.path().filename().string().starts_with("org.example.kelo.Reminder-");
  }
  EXPECT_TRUE(demoTimer) << "no reminder in the demo's home";
  // The user's reminder was never named to the manager, and the user's home is as it was.
  EXPECT_FALSE(Logged(std::string(" ") + kTimer)) << Log();
  EXPECT_EQ(FilesUnder(user_), before);
}

// kelo-remind, as the timer or the autostart entry starts it, on a data folder whose rest is over.
class ReminderProgramTest : public SessionTest {
 protected:
  // Runs kelo-remind on the data folder; the action "Запустить KELO" starts a script that writes a file.
  std::optional<int> Remind() {
    const fs::path start = sandbox_ / "start-kelo";
    WriteFile(start, "#!/bin/sh\necho started > '" + (sandbox_ / "started").string() + "'\n");
    fs::permissions(start, fs::perms::owner_all);
    const pid_t p =
        Spawn({KELO_REMIND, "--data", kelo_.data().string(), "--start", start.string()}, {.env = Env()});
    return WaitExit(p, kShortTimeout);
  }
  void SetTimerFiles() const {
    fs::create_directories(TimerFile().parent_path());
    WriteFile(TimerFile(), "[Timer]\n");
    WriteFile(config_ / "systemd" / "user" / "org.example.kelo.Reminder.service", "[Service]\n");
  }
};

TEST_F(ReminderProgramTest, TheNotificationSaysTheCourseCanGoOnAndItsActionStartsTheProgram) {
  StartServices({"--invoke", "Запустить KELO"});
  SaveProgress(13, 18h);
  SetTimerFiles();
  EXPECT_EQ(Remind(), 0);
  EXPECT_TRUE(Logged("Notify id=1 app=KELO summary=Можно продолжить курс KELO ")) << Log();
  EXPECT_TRUE(
      Logged("actions=default=;app.start=Запустить KELO;app.stop-reminding=Больше не напоминать "
             "desktop-entry=org.example.kelo.Reminder\n"))
      << Log();
  EXPECT_EQ(TryReadFile(sandbox_ / "started"), "started\n");
  // Shown once: the timer is stopped and its files are gone.
  EXPECT_TRUE(
      Logged("StopUnit org.example.kelo.Reminder.timer replace\nDisableUnitFiles "
             "org.example.kelo.Reminder.timer\nReload\n"))
      << Log();
  EXPECT_FALSE(fs::exists(TimerFile()));
  EXPECT_FALSE(fs::exists(kelo_.data() / ToUtf8(kReminderOffFileName)));
}

TEST_F(ReminderProgramTest, NoMoreRemindersLeavesTheMarkThatTheNextCloseReads) {
  StartServices({"--invoke", "Больше не напоминать"});
  SaveProgress(13, 18h);
  SetTimerFiles();
  EXPECT_EQ(Remind(), 0);
  EXPECT_TRUE(Logged("ActionInvoked id=1 key=app.stop-reminding\n")) << Log();
  EXPECT_TRUE(fs::exists(kelo_.data() / ToUtf8(kReminderOffFileName)));
  EXPECT_FALSE(fs::exists(TimerFile()));
  EXPECT_FALSE(fs::exists(sandbox_ / "started"));
}

TEST_F(ReminderProgramTest, BeforeTheEndOfTheRestTheTimerIsSetAgainAndNothingShown) {
  StartServices();
  SaveProgress(13, 1h);
  EXPECT_EQ(Remind(), 0);
  EXPECT_FALSE(Logged("Notify")) << Log();
  EXPECT_TRUE(Logged("RestartUnit org.example.kelo.Reminder.timer replace\n")) << Log();
  EXPECT_TRUE(fs::exists(TimerFile()));
}

TEST_F(ReminderProgramTest, ADataFolderWithoutACourseEndsTheReminder) {
  StartServices();
  SaveProgress(13, 18h);
  SetTimerFiles();
  fs::remove(kelo_.data() / "KELO_keys.ini");
  EXPECT_EQ(Remind(), 0);
  EXPECT_FALSE(Logged("Notify")) << Log();
  EXPECT_FALSE(fs::exists(TimerFile()));
}

TEST_F(ReminderProgramTest, WithoutASystemdManagerTheAutostartEntryWaitsInTheSession) {
  StartServices({"--no-systemd"});
  SaveProgress(13, 1h);
  // What a close sets up without a user manager: the autostart entry, and the reminder started now.
  fs::create_directories(config_ / "autostart");
  WriteFile(config_ / "autostart" / "org.example.kelo.Reminder.desktop", "[Desktop Entry]\n");
  const pid_t waiting = Spawn({KELO_REMIND, "--data", kelo_.data().string(), "--at-login"}, {.env = Env()});
  others_.push_back(waiting);
  // It waits for the end of the rest (it owns its name on the bus meanwhile) and shows nothing yet.
  EXPECT_TRUE(PollUntil(
      [] {
        return Capture(
                   "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                   "--method org.freedesktop.DBus.NameHasOwner org.example.kelo.Reminder") == "(true,)\n";
      },
      kShortTimeout));
  EXPECT_EQ(WaitExit(waiting, 0ms), std::nullopt);
  EXPECT_FALSE(Logged("Notify")) << Log();
}

}  // namespace
}  // namespace kelo
