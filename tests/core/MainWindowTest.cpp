// The main window's start-up and close policy where a script cannot reach: an error inside the
// creation handler, a player that fails or stops working, the program's file replaced while it runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/Entry.h"
#include "backends/headless/HeadlessPlatform.h"
#include "framework/posix/Regional.h"
#include "scene/KeysFile.h"
#include "scene/Package.h"
#include "tests/support/Files.h"
#include "tests/support/Sandbox.h"

namespace kelo {
namespace {

namespace fs = std::filesystem;

// A folder standing in for the local application data folder, with a data folder KELO/ holding the
// start scene and the mini-procedure scene of row 6, and their keys.
class DataFolder {
 public:
  DataFolder() {
    fs::create_directories(data());
    std::string keys;
    for (const char* scene : {"base1.db", "base14.db"}) {
      const std::string key = std::string("key of ") + scene;
      // A movie only by its signature: enough for the headless player.
      const std::string movie = "FWS" + std::string(29, '\x01');
      test::WriteFile(data() / scene, SealPackage(movie, PackageKeyText(FromUtf8(key)), 'Z'));
      keys += std::string(scene) + "=" + key + "\n";
    }
    test::WriteFile(data() / ToUtf8(kKeysFileName), keys);
  }
  UString app_data() const { return FromUtf8(root_.dir().string()); }
  fs::path data() const { return root_ / "KELO"; }
  fs::path root() const { return root_.dir(); }

 private:
  test::Sandbox root_{"kelo-main-window"};
};

// A player that records what it is asked, throws when told to, and can stop working as the real one does.
class TestPlayer final : public TShockwaveFlash {
 public:
  void SetMovie(const UString& path) override {
    std::error_code ec;
    if (fail_on_files && fs::is_regular_file(fs::path(path), ec)) throw Error("the movie cannot be read");
  }
  void SetVariable(const UString& name, const UString&) override { variables.push_back(name); }
  void AlignToClient() override {}
  void Gone(const UString& problem) { RaiseGone(problem); }

  bool fail_on_files = false;
  std::vector<UString> variables;
};

class TestPlayerPlatform : public HeadlessPlatform {
 public:
  using HeadlessPlatform::HeadlessPlatform;
  std::unique_ptr<TShockwaveFlash> CreatePlayer(WindowPort&, const PlayerSettings&) override {
    auto p = std::make_unique<TestPlayer>();
    player = p.get();
    player->fail_on_files = fail_on_files;
    return p;
  }
  TestPlayer* player = nullptr;
  bool fail_on_files = false;
};

bool Contains(const std::vector<std::string>& trace, std::string_view text) {
  return std::any_of(trace.begin(), trace.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

class FailingDataFolder : public HeadlessPlatform {
 public:
  using HeadlessPlatform::HeadlessPlatform;
  UString LocalAppDataPath() override { throw Error(u"Нет папки данных"); }
};

TEST(MainWindow, AnErrorInsideCreationIsReportedAndTheWindowStillShowsAndCanBeLeft) {
  PosixRegionalSettings regional("C");
  std::vector<std::string> trace;
  FailingDataFolder platform(regional, [&](const std::string& line) { trace.push_back(line); });
  KeloProgram program(platform, {u"example.org", u"https://example.org/"});
  ASSERT_TRUE(program.Start());
  EXPECT_TRUE(platform.window_shown());
  // The rest of the creation handler was skipped: no scene, no banner, not even stay-on-top.
  EXPECT_EQ(trace, (std::vector<std::string>{"dialog error \"KELO\" \"Нет папки данных.\""}));
  EXPECT_FALSE(platform.stay_on_top());
  // After the error report the window shows what to do, in place of the loading look it had.
  ASSERT_EQ(platform.notices().size(), 2u);
  EXPECT_TRUE(platform.notices()[0].loading);
  ASSERT_NE(platform.notice_on_screen(), nullptr);
  EXPECT_EQ(platform.notice_on_screen()->heading, u"Программа не смогла запуститься");
  EXPECT_TRUE(platform.notice_on_screen()->close_button);
  // Without a scene there is no Exit button, so the user's close is honoured.
  platform.RequestClose();
  EXPECT_TRUE(platform.terminated());
  EXPECT_EQ(program.Finish(), 0);
}

TEST(MainWindow, APlayerThatCannotBeCreatedIsToldToTheUserAndItsReasonLogged) {
  PosixRegionalSettings regional("C");
  std::vector<std::string> trace;
  HeadlessPlatform platform(regional, [&](const std::string& line) { trace.push_back(line); });
  platform.SetPlayerAvailable(false);
  KeloProgram program(platform, {u"example.org", u"https://example.org/"});
  EXPECT_FALSE(program.Start());
  EXPECT_EQ(platform.log(),
            std::vector<std::string>{"the main window cannot be created: The player cannot be created"});
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_TRUE(trace[0].starts_with("dialog info \"Information\" \"В системе не установлен Flash Activex."))
      << trace[0];
  EXPECT_FALSE(platform.window_shown());
}

TEST(MainWindow, EmptyLocalDataFolderGivesTheFolderAtTheRoot) {
  PosixRegionalSettings regional("C");
  HeadlessPlatform platform(regional, nullptr);
  platform.SetLocalAppDataPath(u"");
  KeloProgram program(platform, {u"example.org", u"https://example.org/"});
  ASSERT_TRUE(program.Start());
  EXPECT_EQ(program.form()->DataDir(), u"/KELO/");
  EXPECT_EQ(program.app().Title(), u"KELO");
  EXPECT_TRUE(platform.stay_on_top());
}

TEST(MainWindow, AMovieThePlayerCannotTakeLeavesNoSceneAndTheStartUpGoesOn) {
  DataFolder folder;
  PosixRegionalSettings regional("C");
  std::vector<std::string> trace;
  TestPlayerPlatform platform(regional, [&](const std::string& line) { trace.push_back(line); });
  platform.fail_on_files = true;
  platform.SetLocalAppDataPath(folder.app_data());
  KeloProgram program(platform, {u"example.org", u"https://example.org/"});
  ASSERT_TRUE(program.Start());
  // The load finished (the scratch file is gone) and the start-up ran to its last step, the banner.
  EXPECT_FALSE(Contains(trace, "dialog")) << trace.front();
  EXPECT_FALSE(fs::exists(folder.data() / "TempCrupt.tmp"));
  EXPECT_EQ(platform.player->variables, std::vector<UString>{u"versiontext"});
  // No scene on screen: the user's close is honoured.
  platform.RequestClose();
  EXPECT_TRUE(platform.terminated());
  EXPECT_EQ(program.Finish(), 0);
}

TEST(MainWindow, APlayerThatStopsWorkingIsReportedOnceAndLetsTheWindowClose) {
  DataFolder folder;
  // Row 6 runs at start-up: a mini-procedure, whose timers run.
  test::WriteFile(folder.data() / "KELO_step.ini", "6\r\n01/02/24 10:00:00\r\n");
  const fs::file_time_type saved = fs::last_write_time(folder.data() / "KELO_step.ini");
  PosixRegionalSettings regional("C");
  std::vector<std::string> trace;
  TestPlayerPlatform platform(regional, [&](const std::string& line) { trace.push_back(line); });
  platform.SetLocalAppDataPath(folder.app_data());
  // A day after the saved close, so that the saved time is not ahead of the clock.
  platform.SetClock(ToMilliseconds(*EncodeDateTime({2024, 1, 3, 10, 0, 0, 0})));
  KeloProgram program(platform, {u"example.org", u"https://example.org/"});
  ASSERT_TRUE(program.Start());
  ASSERT_EQ(program.form()->State().CourseStep, 7);
  ASSERT_TRUE(Contains(trace, "timer TextTimer on 1000"));
  platform.RequestClose();
  ASSERT_FALSE(platform.terminated()) << "a scene plays: the close is refused";

  trace.clear();
  platform.player->Gone(u"Проигрыватель Flash не запустился.");
  EXPECT_EQ(trace, (std::vector<std::string>{
                       "timer TextTimer off",
                       "timer WaitTimer off",
                       "dialog plain \"KELO\" \"Проигрыватель Flash не запустился. " +
                           ToUtf8(kPlayerGoneAdvice) + "\"",
                   }));
  // Minutes later nothing has run: the course does not move on unseen.
  trace.clear();
  platform.Advance(10 * 60 * 1000);
  EXPECT_TRUE(trace.empty()) << trace.front();
  EXPECT_EQ(program.form()->State().CourseStep, 7);
  platform.RequestClose();
  EXPECT_TRUE(platform.terminated());
  EXPECT_EQ(program.Finish(), 0);
  EXPECT_EQ(fs::last_write_time(folder.data() / "KELO_step.ini"), saved) << "the progress file was written";
}

// The headless player records the notices: the loading look from the window's creation until the first
// scene; after the player gave up, the message, then the page whose Закрыть button closes the window
// without saving.
TEST(MainWindow, ThePageInPlaceOfAScene) {
  DataFolder folder;
  PosixRegionalSettings regional("C");
  std::vector<std::string> trace;
  HeadlessPlatform platform(regional, [&](const std::string& line) { trace.push_back(line); });
  platform.SetLocalAppDataPath(folder.app_data());
  KeloProgram program(platform, {u"example.org", u"https://example.org/"});
  ASSERT_TRUE(program.Start());
  ASSERT_EQ(platform.notices().size(), 1u);
  EXPECT_TRUE(platform.notices()[0].loading);
  EXPECT_TRUE(platform.notices()[0].heading.empty());
  EXPECT_FALSE(platform.notices()[0].close_button);
  EXPECT_EQ(platform.notice_on_screen(), nullptr) << "the start scene replaced the loading look";
  EXPECT_FALSE(platform.PressNoticeClose());

  // One close request while the scene plays is refused.
  platform.RequestClose();
  ASSERT_FALSE(platform.terminated());

  trace.clear();
  platform.RaisePlayerGone(u"Страница проигрывателя не отвечает.");
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_EQ(trace[0], "dialog plain \"KELO\" \"Страница проигрывателя не отвечает. " +
                          ToUtf8(kPlayerGoneAdvice) + "\"");
  ASSERT_NE(platform.notice_on_screen(), nullptr);
  EXPECT_EQ(platform.notice_on_screen()->heading, u"Сцены курса не могут быть показаны");
  EXPECT_NE(platform.notice_on_screen()->details.find(u"Страница проигрывателя не отвечает."), UString::npos);
  EXPECT_NE(platform.log().back().find("the player is gone"), std::string::npos) << platform.log().back();
  EXPECT_TRUE(platform.PressNoticeClose());
  EXPECT_TRUE(platform.terminated());
  EXPECT_EQ(program.Finish(), 0);
  EXPECT_FALSE(fs::exists(folder.data() / "KELO_step.ini"));
  EXPECT_FALSE(fs::exists(folder.data() / "KELO_Temp.db"));
}

// A missing package: its message box, then the page naming the file and the folder; Закрыть closes.
TEST(MainWindow, AMissingPackageLeavesThePageNamingItsFileAndFolder) {
  DataFolder folder;
  fs::remove(folder.data() / "base1.db");
  PosixRegionalSettings regional("C");
  std::vector<std::string> trace;
  HeadlessPlatform platform(regional, [&](const std::string& line) { trace.push_back(line); });
  platform.SetLocalAppDataPath(folder.app_data());
  KeloProgram program(platform, {u"example.org", u"https://example.org/"});
  ASSERT_TRUE(program.Start());
  EXPECT_TRUE(Contains(trace, "dialog plain \"KELO\" \"Нет доступа к базовому файлу!\""));
  ASSERT_NE(platform.notice_on_screen(), nullptr);
  const UString& details = platform.notice_on_screen()->details;
  EXPECT_NE(details.find(u"«base1.db» в папке «" + program.form()->DataDir() + u"»"), UString::npos);
  EXPECT_NE(details.find(u"kelo-install-course"), UString::npos);
  EXPECT_NE(platform.log().front().find("base1.db"), std::string::npos) << platform.log().front();
  EXPECT_TRUE(platform.PressNoticeClose());
  EXPECT_TRUE(platform.terminated());
  EXPECT_EQ(program.Finish(), 0);
}

// A platform whose log is kept in a file: the page says where, since the causes are there.
class LogFilePlatform : public HeadlessPlatform {
 public:
  using HeadlessPlatform::HeadlessPlatform;
  class FileLog final : public LogPort {
   public:
    void Write(std::string_view) override {}
    std::optional<std::filesystem::path> FilePath() const override { return "/logs/kelo.log"; }
  };
  LogPort& Log() override { return log_; }
  FileLog log_;
};

TEST(MainWindow, ThePageInPlaceOfASceneNamesTheLogFileWhereThereIsOne) {
  DataFolder folder;
  fs::remove(folder.data() / "base1.db");
  PosixRegionalSettings regional("C");
  LogFilePlatform platform(regional, nullptr);
  platform.SetLocalAppDataPath(folder.app_data());
  KeloProgram program(platform, {u"example.org", u"https://example.org/"});
  ASSERT_TRUE(program.Start());
  ASSERT_NE(platform.notice_on_screen(), nullptr);
  EXPECT_NE(platform.notice_on_screen()->details.find(u"журнал программы: «/logs/kelo.log»"), UString::npos);
  EXPECT_TRUE(platform.PressNoticeClose());
  EXPECT_EQ(program.Finish(), 0);
}

TEST(MainWindow, TheVersionIsReadOnceAtStartUp) {
  DataFolder folder;
  // A copy of this test program, which carries the version record, stands in for the executable; a
  // package upgrade then removes it while the program runs.
  const fs::path exe = folder.root() / "kelo";
  fs::copy_file(fs::read_symlink("/proc/self/exe"), exe);
  PosixRegionalSettings regional("C");
  std::vector<std::string> trace;
  HeadlessPlatform platform(regional, [&](const std::string& line) { trace.push_back(line); });
  platform.SetLocalAppDataPath(folder.app_data());
  platform.SetExecutablePath(exe);
  KeloProgram program(platform, {u"example.org", u"https://example.org/"});
  ASSERT_TRUE(program.Start());
  fs::remove(exe);
  platform.RaiseFSCommand(u"Update", u"");
  EXPECT_TRUE(Contains(trace, "open-url \"https://example.org/download.php?userver=2.7\"")) << trace.back();
  program.Finish();
}

}  // namespace
}  // namespace kelo
