// The program's options, and the self-test's checks against a player that reports page events as the web
// players do, on the headless backend's virtual clock: every check's outcome, its limit, the report, and
// that the user's data folder is left as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Entry.h"
#include "app/SelfTest.h"
#include "backends/headless/HeadlessPlatform.h"
#include "framework/posix/Regional.h"
#include "scene/KeysFile.h"
#include "scene/Package.h"
#include "tests/support/Files.h"
#include "tests/support/Sandbox.h"

namespace kelo {
namespace {

namespace fs = std::filesystem;

struct OptionCase {
  std::vector<std::string_view> args;
  bool remind_option;
  EntryMode mode;
  std::string_view unknown;
};

// Each case runs ReadEntryOptions on one argument list with or without the platform's reminder
// option; the mode must match, and `unknown` must name the argument that was not taken, or stay
// empty when every argument was taken.
TEST(EntryOptions, EachArgumentListGivesItsMode) {
  const OptionCase cases[] = {
      {{}, false, EntryMode::Course, ""},
      {{"--help"}, false, EntryMode::Help, ""},
      {{"--version"}, false, EntryMode::Version, ""},
      {{"--self-test"}, false, EntryMode::SelfTest, ""},
      {{"--remind"}, true, EntryMode::Remind, ""},
      // Where the platform has no reminder's option, it is an unknown one.
      {{"--remind"}, false, EntryMode::Unknown, "--remind"},
      {{"--HELP"}, false, EntryMode::Unknown, "--HELP"},
      {{"-h"}, false, EntryMode::Unknown, "-h"},
      {{"--help="}, false, EntryMode::Unknown, "--help="},
      {{""}, false, EntryMode::Unknown, ""},
      {{"course.db"}, false, EntryMode::Unknown, "course.db"},
      // One option at most: the second argument is the one named.
      {{"--help", "--version"}, false, EntryMode::Unknown, "--version"},
      {{"--self-test", "extra"}, true, EntryMode::Unknown, "extra"},
  };
  for (const OptionCase& c : cases) {
    const EntryOptions options = ReadEntryOptions(c.args, c.remind_option);
    // The first argument only labels a failing expectation; an empty list is shown as "(none)"
    // because `c.args[0]` would be out of range there.
    const std::string shown = c.args.empty() ? "(none)" : std::string(c.args[0]);
    EXPECT_EQ(options.mode, c.mode) << shown;
    EXPECT_EQ(options.unknown, c.unknown) << shown;
  }
}

// The usage text depends on the reminder flag: with false it names no --remind, with true it does.
// The unknown-option text is one prefixed line naming the argument, followed by the whole usage
// text for the same flag.
TEST(EntryOptions, UsageNamesEveryOptionOfThePlatformAndTheUnknownOne) {
  const std::string linux_usage = UsageText(false);
  for (std::string_view name : {"--help", "--version", "--self-test"}) {
    EXPECT_NE(linux_usage.find(name), std::string::npos) << name;
  }
  EXPECT_EQ(linux_usage.find("--remind"), std::string::npos);
  EXPECT_NE(UsageText(true).find("--remind"), std::string::npos);
  EXPECT_TRUE(linux_usage.ends_with("\n"));
  const std::string unknown = UnknownOptionText({EntryMode::Unknown, "--colour"}, false);
  EXPECT_TRUE(unknown.starts_with("kelo: неизвестный ключ «--colour»\n")) << unknown;
  EXPECT_TRUE(unknown.ends_with(linux_usage));
}

// The build part is added only when the build string is non-empty, and an empty version reads as
// unknown. For example, ("2.7", "") gives "KELO 2.7\n", while ("", "abc") keeps the build after
// the unknown-version words.
TEST(EntryOptions, VersionIsTheBannersVersionAndTheBuild) {
  EXPECT_EQ(VersionText(u"2.7", "0123456789ab"), "KELO 2.7 (сборка 0123456789ab)\n");
  EXPECT_EQ(VersionText(u"2.7", ""), "KELO 2.7\n");
  EXPECT_EQ(VersionText(u"", "abc"), "KELO (версия неизвестна) (сборка abc)\n");
}

// A web player as the self-test sees one: it takes a movie, reports page events when the test says so,
// echoes the self-test variable through the movie's fscommand when `echo` is on, and can crash its page.
class PagePlayer final : public TShockwaveFlash {
 public:
  // Only a path that names a regular file records its bytes. The error_code overload keeps
  // is_regular_file from throwing, so a missing path records nothing, and an empty `movies` later
  // shows that no movie reached the player.
  void SetMovie(const UString& path) override {
    std::error_code ec;
    if (fs::is_regular_file(fs::path(path), ec)) movies.push_back(test::ReadFile(fs::path(path)));
  }
  void SetVariable(const UString& name, const UString& value) override {
    // The echo goes back through RaiseFSCommand with the same value, which is what the roundtrip
    // check waits for; with `echo` off the value is dropped, and that check fails with "не
    // вернулось".
    if (echo && name == kSelfTestVariable) RaiseFSCommand(UString(kSelfTestEchoCommand), value);
  }
  void AlignToClient() override {}
  // Every request is counted, so a test can see how often the crash check asked; the return value
  // tells the self-test whether the page could be crashed at all.
  bool CrashRendererForTest() override {
    ++crashes;
    return can_crash;
  }
  // Event and Gone let a test drive the page from outside, handing page events and the player's
  // loss to the base class as a web player would.
  void Event(std::string_view event, std::string_view detail = {}) { ReportPageEvent(event, detail); }
  void Gone(const UString& problem) { RaiseGone(problem); }

  bool echo = true;
  bool can_crash = true;
  int crashes = 0;
  std::vector<std::string> movies;
};

class PagePlatform final : public HeadlessPlatform {
 public:
  using HeadlessPlatform::HeadlessPlatform;
  // The platform keeps a raw pointer to the player it creates while ownership goes to the caller;
  // the pointer stays null until a self-test creates its player.
  std::unique_ptr<TShockwaveFlash> CreatePlayer(WindowPort&, const PlayerSettings&) override {
    auto p = std::make_unique<PagePlayer>();
    player = p.get();
    return p;
  }
  PagePlayer* player = nullptr;
};

// These exact bytes are sealed into the package, and the player must receive them unchanged, which
// proves the package was decrypted.
constexpr std::string_view kMovie = "FWS\x08 the self-test movie";

// The installed course (read-only from the self-test's side), a user's data folder with a course and
// progress of its own, and the folder of the report.
class SelfTestFixture : public ::testing::Test {
 protected:
  // Sets up a course folder with one sealed package and a keys line naming it with the same key, a
  // user data folder holding its own progress file, and a report folder. The report folder is
  // created here because the self-test writes the report file into it.
  SelfTestFixture() : platform_(regional_, nullptr) {
    fs::create_directories(course());
    const std::string key = "self-test key";
    test::WriteFile(course() / "selftest.db",
                    SealPackage(std::string(kMovie), PackageKeyText(FromUtf8(key)), 'Z'));
    test::WriteFile(course() / ToUtf8(kKeysFileName), "selftest.db=" + key + "\n");
    fs::create_directories(user_data());
    // This progress file is later compared byte for byte, and counted as the folder's only entry,
    // to prove the self-test never wrote into the user's folder.
    test::WriteFile(user_data() / "KELO_step.ini", "7\r\n01.01.2024\r\n");
    platform_.SetLocalAppDataPath(FromUtf8(sandbox_.dir().string()));
    options_.course_dir = course();
    options_.report_path = sandbox_.dir() / "report" / "kelo-self-test.txt";
    fs::create_directories(options_.report_path.parent_path());
    options_.heading = "KELO 2.7 (сборка test): самопроверка";
    // The page check's limit in milliseconds: advancing exactly 10000 leaves the run unfinished,
    // while 200 more fails it with 10.100 s shown against 10.000 s.
    options_.check_limit_ms = 10000;
    options_.print = [this](const std::string& line) { printed_.push_back(line); };
    // The self-test makes its work folder in the temporary folder: one of this test's own, so that the
    // folder found below is this run's, not that of a test running beside it.
    fs::create_directories(sandbox_.dir() / "tmp");
    // The previous TMPDIR is kept so the destructor can restore it; when there was none, the empty
    // optional makes the destructor unset the variable instead of setting an empty value.
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir) saved_tmpdir_ = tmpdir;
    ::setenv("TMPDIR", (sandbox_.dir() / "tmp").c_str(), 1);
  }
  ~SelfTestFixture() override {
    if (saved_tmpdir_) {
      ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  fs::path course() const { return sandbox_.dir() / "share" / "self-test"; }
  fs::path user_data() const { return sandbox_.dir() / "KELO"; }
  // The player is dereferenced through the platform's pointer, so this is valid only after Start
  // has created the player.
  PagePlayer& player() { return *platform_.player; }

  // The page comes up and shows the movie, bridged.
  void PageUp() {
    // A page coming up reports ready, then the bridge and shown, both tagged "1". PageBack sends
    // the same sequence tagged "2" after "restarted".
    player().Event("ready");
    player().Event("bridge", "1");
    player().Event("shown", "1");
  }
  // After the crash: the page is loaded again and shows the movie once more.
  void PageBack() {
    player().Event("restarted");
    player().Event("ready");
    player().Event("bridge", "2");
    player().Event("shown", "2");
  }

  // Each result becomes "id outcome". The outcome's integer value indexes the names, so this
  // relies on the CheckOutcome order being ok, failed, skipped.
  std::vector<std::string> Outcomes(const SelfTest& test) const {
    std::vector<std::string> out;
    for (const CheckResult& r : test.Results()) {
      static constexpr std::string_view kNames[] = {"ok", "FAIL", "skip"};
      out.push_back(r.id + " " + std::string(kNames[static_cast<int>(r.outcome)]));
    }
    return out;
  }

  test::Sandbox sandbox_{"kelo-self-test"};
  PosixRegionalSettings regional_{"C"};
  PagePlatform platform_;
  SelfTestOptions options_;
  std::vector<std::string> printed_;
  std::optional<std::string> saved_tmpdir_;
};

// The self-test lives in an inner scope, so its destruction runs before the checks that its work
// folder is gone and the user's folder is untouched.
TEST_F(SelfTestFixture, EveryCheckPassesWithAWorkingPlayerAndTheUsersFilesStayAsTheyWere) {
  fs::path work;
  {
    SelfTest test(platform_, options_);
    test.Start();
    ASSERT_NE(platform_.player, nullptr);
    // The package was decrypted in a folder of the self-test's own, and the movie given to the player.
    ASSERT_EQ(player().movies, std::vector<std::string>{std::string(kMovie)});
    EXPECT_TRUE(platform_.window_shown());
    EXPECT_TRUE(platform_.stay_on_top());
    PageUp();
    player().Event("audio", "running");
    // By the audio event the crash check has asked for one crash; the run stays unfinished until
    // the page comes back.
    EXPECT_EQ(player().crashes, 1);
    EXPECT_FALSE(test.Finished());
    PageBack();
    ASSERT_TRUE(test.Finished());
    EXPECT_EQ(Outcomes(test), (std::vector<std::string>{"package ok", "page ok", "frame ok", "roundtrip ok",
                                                        "audio ok", "crash ok"}));
    EXPECT_EQ(test.ExitCode(), 0);
    EXPECT_TRUE(platform_.terminated());
    // The report: what was printed, line by line, is what the file holds.
    const std::string report = test::ReadFile(options_.report_path);
    EXPECT_EQ(report, test.ReportText());
    EXPECT_TRUE(report.starts_with(options_.heading + "\n[ ok ] package "));
    EXPECT_NE(report.find("Итог: все проверки пройдены. Отчёт: " + options_.report_path.string() + "\n"),
              std::string::npos);
    // Eight printed lines: the heading, one line for each of the six checks, and the summary.
    ASSERT_EQ(printed_.size(), 8u);
    EXPECT_EQ(printed_.front(), options_.heading);
    EXPECT_TRUE(printed_.back().starts_with("Итог: все проверки пройдены.")) << printed_.back();
    // The work folder is one of its own, in the temporary folder.
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
      if (entry.path().filename().string().starts_with("kelo-self-test-") &&
          fs::exists(entry.path() / "KELO_Temp.db")) {
        work = entry.path();
      }
    }
    EXPECT_FALSE(work.empty());
  }
  // Removed at the end; the user's data folder holds what it held.
  EXPECT_FALSE(fs::exists(work));
  EXPECT_EQ(test::ReadFile(user_data() / "KELO_step.ini"), "7\r\n01.01.2024\r\n");
  // Exactly one entry remains: the progress file written by the fixture.
  EXPECT_EQ(std::distance(fs::directory_iterator(user_data()), fs::directory_iterator()), 1);
}

TEST_F(SelfTestFixture, WithoutASoundServerTheAudioCheckIsSkippedAndTheRunStillPasses) {
  // With `no_sound` set, the audio check is skipped with that reason and takes 0.000 s, so no
  // audio event is sent and the run still passes.
  options_.no_sound = "звукового сервера нет";
  SelfTest test(platform_, options_);
  test.Start();
  PageUp();
  PageBack();
  ASSERT_TRUE(test.Finished());
  EXPECT_EQ(Outcomes(test), (std::vector<std::string>{"package ok", "page ok", "frame ok", "roundtrip ok",
                                                      "audio skip", "crash ok"}));
  EXPECT_EQ(test.ExitCode(), 0);
  EXPECT_NE(
      test::ReadFile(options_.report_path).find("[skip] audio         0.000 с  звукового сервера нет: "),
      std::string::npos)
      << test.ReportText();
}

TEST_F(SelfTestFixture, APageThatNeverComesUpFailsThePageCheckAtItsLimit) {
  SelfTest test(platform_, options_);
  test.Start();
  // At exactly the limit the page check is still waiting. The next 200 ms fail it, and each check
  // after it is skipped.
  platform_.Advance(options_.check_limit_ms);
  EXPECT_FALSE(test.Finished());
  platform_.Advance(200);
  ASSERT_TRUE(test.Finished());
  EXPECT_EQ(Outcomes(test), (std::vector<std::string>{"package ok", "page FAIL", "frame skip",
                                                      "roundtrip skip", "audio skip", "crash skip"}));
  EXPECT_EQ(test.ExitCode(), 1);
  const std::string report = test::ReadFile(options_.report_path);
  EXPECT_NE(
      report.find("[FAIL] page         10.100 с  страница проигрывателя и эмулятор Flash не запустились за "
                  "10.000 с\n"),
      std::string::npos)
      << report;
  EXPECT_NE(report.find("Итог: ошибка, не пройдена проверка «page»."), std::string::npos) << report;
  EXPECT_NE(report.find("[skip] frame"), std::string::npos);
}

TEST_F(SelfTestFixture, TheReportIsShownInABoxWhenAskedBeforeTheLoopIsToldToEnd) {
  std::vector<std::string> trace;
  const HeadlessPlatform* shown_by = nullptr;
  bool terminated_at_box = true;
  // At every dialog line, the callback records whether termination had already been requested. The
  // flag starts true, so if no dialog is shown at all, the EXPECT_FALSE below fails.
  PagePlatform platform(regional_, [&](const std::string& line) {
    if (line.starts_with("dialog") && shown_by) terminated_at_box = shown_by->terminated();
    trace.push_back(line);
  });
  // The lambda captures `shown_by` by reference, so it is set only after construction; until then,
  // dialog lines leave the flag alone.
  shown_by = &platform;
  options_.show_report_box = true;
  SelfTest test(platform, options_);
  test.Start();
  // The player is lost before its page comes up, so the run fails at once, and the report box is
  // the last line traced.
  platform.player->Gone(u"Страница не отвечает.");
  ASSERT_TRUE(test.Finished());
  EXPECT_TRUE(platform.terminated());
  // A box once the loop has been told to end would close at once on Windows.
  EXPECT_FALSE(terminated_at_box);
  ASSERT_FALSE(trace.empty());
  EXPECT_TRUE(trace.back().starts_with("dialog error \"KELO\" \"KELO 2.7 (сборка test): самопроверка"))
      << trace.back();
}

TEST_F(SelfTestFixture, ClosingTheWindowStopsTheChecksAsFailed) {
  SelfTest test(platform_, options_);
  test.Start();
  player().Event("ready");
  // After only "ready", closing the window ends the run: the page check has passed, the frame
  // check fails with the closing reason, and the rest are skipped.
  platform_.RequestClose();
  ASSERT_TRUE(test.Finished());
  EXPECT_EQ(Outcomes(test), (std::vector<std::string>{"package ok", "page ok", "frame FAIL", "roundtrip skip",
                                                      "audio skip", "crash skip"}));
  // Index 2 is the frame check, the third in the check order shown above.
  EXPECT_EQ(test.Results()[2].detail, "самопроверка прервана: окно закрыто");
  EXPECT_EQ(test.ExitCode(), 1);
}

// One way the page or player can misbehave after Start, together with the id of the check expected
// to fail and a part of that check's detail.
struct FailureCase {
  std::string_view name;
  void (*act)(PagePlayer& player, SelfTestOptions& options);  // after the start
  std::string_view failed;                                    // the check that fails
  std::string_view says;                                      // in its line
};

TEST_F(SelfTestFixture, EachFailureFailsItsCheckAndSaysWhy) {
  const FailureCase cases[] = {
      {"the player gives up before its page is up",
       [](PagePlayer& p, SelfTestOptions&) { p.Gone(u"Страница не отвечает."); }, "page",
       "страница проигрывателя не запустилась: Страница не отвечает."},
      {"the movie is played without the bridge",
       [](PagePlayer& p, SelfTestOptions&) {
         p.Event("ready");
         p.Event("bridge", "1 none");
         p.Event("shown", "1");
       },
       "frame", "фильм не получил SetVariable"},
      {"the page reports an error",
       [](PagePlayer& p, SelfTestOptions&) {
         p.Event("ready");
         p.Event("error", "the Flash emulator did not load");
       },
       "frame", "страница сообщила об ошибке: the Flash emulator did not load"},
      {"the movie does not echo",
       [](PagePlayer& p, SelfTestOptions&) {
         p.echo = false;
         p.Event("ready");
         p.Event("bridge", "1");
         p.Event("shown", "1");
       },
       "roundtrip", "не вернулось"},
      {"the player cannot crash its page",
       [](PagePlayer& p, SelfTestOptions&) {
         p.can_crash = false;
         p.Event("ready");
         p.Event("bridge", "1");
         p.Event("shown", "1");
         p.Event("audio", "running");
       },
       "crash", "не может вызвать сбой"},
      {"the page does not come back after the crash",
       [](PagePlayer& p, SelfTestOptions&) {
         p.Event("ready");
         p.Event("bridge", "1");
         p.Event("shown", "1");
         p.Event("audio", "running");
         p.Event("restarted");
         p.Gone(u"Проигрыватель перестал работать.");
       },
       "crash", "страница не пережила сбой: Проигрыватель перестал работать."},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own platform and player, so settings such as `echo` or `can_crash`, and
    // the page events already sent, do not carry over to the next case.
    PagePlatform platform(regional_, nullptr);
    SelfTest test(platform, options_);
    test.Start();
    ASSERT_NE(platform.player, nullptr);
    c.act(*platform.player, options_);
    // Advancing past the limit makes any check still waiting time out, so the run always finishes.
    // Only the named check is asserted; the others may fail or skip.
    platform.Advance(options_.check_limit_ms + 200);
    ASSERT_TRUE(test.Finished());
    EXPECT_EQ(test.ExitCode(), 1);
    bool seen = false;
    for (const CheckResult& r : test.Results()) {
      // The loop over results only confirms that a check with this id exists and that it failed
      // with the expected words.
      if (r.id != c.failed) continue;
      seen = true;
      EXPECT_EQ(r.outcome, CheckOutcome::Failed);
      EXPECT_NE(r.detail.find(c.says), std::string::npos) << r.detail;
    }
    EXPECT_TRUE(seen);
  }
}

TEST_F(SelfTestFixture, AMissingOrDamagedCourseFailsThePackageCheck) {
  struct Case {
    std::string_view name;
    void (*spoil)(const fs::path& course);
    std::string_view says;
  };
  const Case cases[] = {
      {"no package", [](const fs::path& c) { fs::remove(c / "selftest.db"); }, "не скопирован"},
      {"no key for it", [](const fs::path& c) { test::WriteFile(c / "KELO_keys.ini", "other.db=x\n"); },
       "в ключах тестового курса нет selftest.db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case spoils its own copy of the course, so the fixture's course stays whole for the
    // next case.
    test::Sandbox copy{"kelo-self-test-course"};
    fs::copy(course(), copy.dir(), fs::copy_options::recursive);
    c.spoil(copy.dir());
    SelfTestOptions options = options_;
    options.course_dir = copy.dir();
    PagePlatform platform(regional_, nullptr);
    SelfTest test(platform, options);
    test.Start();
    ASSERT_TRUE(test.Finished());
    ASSERT_FALSE(test.Results().empty());
    EXPECT_EQ(test.Results()[0].id, "package");
    EXPECT_EQ(test.Results()[0].outcome, CheckOutcome::Failed);
    EXPECT_NE(test.Results()[0].detail.find(c.says), std::string::npos) << test.Results()[0].detail;
    // When the package check fails, no movie ever reaches the player.
    EXPECT_TRUE(platform.player->movies.empty());
  }
}

}  // namespace
}  // namespace kelo
