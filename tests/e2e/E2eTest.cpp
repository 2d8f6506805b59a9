// The real program (kelo) on the demo course, end to end: a virtual X server with openbox, a data folder of
// its own (XDG_DATA_HOME in a temporary folder, the demo course copied into its KELO/ by
// kelo-install-course), the scene buttons clicked with xdotool where the demo scenes place them, the
// decrypted movie KELO_Temp.db compared with the demo course's plain movies, and the screen read from
// screenshots (saved under the build tree's screenshots/e2e/), the version banner with tesseract.
#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "course/TimedPhases.h"
#include "framework/Text.h"
#include "scene/KeysFile.h"
#include "scene/SceneLoader.h"
#include "tests/gui/Desktop.h"
#include "tests/gui/DesktopTest.h"
#include "tests/gui/KeloRun.h"
#include "tools/demo-course/DemoCourse.h"
#include "tools/swf/SwfWriter.h"

namespace kelo {
namespace {

using namespace kelo::test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Screenshots are kept in screenshots/e2e/ of the build tree.
const fs::path kShots = ScreenshotFolder() / "e2e";

// Where tools/demo-course places its buttons and fields. The screen has the demo stage's size, so the stage
// fills the maximised window one to one and a stage position is a screen position.
constexpr Box kForwardButton{1040, 690, 200, 64};  // "Начать" on the start scene, "Далее" on the others
constexpr Box kBackButton{820, 690, 200, 64};      // "Назад"
constexpr Box kExitButton{40, 690, 170, 64};       // "Выход"
constexpr Box kBannerField{60, 560, 1160, 70};     // "versiontext" of the start scene
constexpr Box kPhraseField{60, 300, 1160, 260};    // "delphivartext" of a mini-procedure scene
constexpr Box kSceneArea{0, 0, 1280, 660};         // everything above the buttons' footer
constexpr int kBandX = 20, kBandY = 60;  // in the heading band (left of its text), not on the start scene

constexpr Rgb kBand{0x3E, 0x7C, 0x74};
constexpr Rgb kNavy{0, 0, 128};                    // the window's colour, where no scene is
constexpr Rgb kSceneBackground{0xEE, 0xF3, 0xF0};  // the demo course's scenes, behind their text
// A point where the start scene is not the window's colour.
constexpr int kProbeX = kScreenWidth / 2, kProbeY = 330;
// How long the program's own player bounds (kProgramPlayerBounds: the page's start 20 s, a movie's first
// frame 30 s on screen, a silence of 15 s) take at most to give a hostile movie up, with a margin. They are
// wall-clock bounds, the same on a loaded machine.
constexpr std::chrono::seconds kMovieFrameBound{90};

// Text that tesseract reads in a box of a saved screenshot, enlarged three times first.
std::string ReadText(const Screenshot& shot, const Box& b, const fs::path& scratch) {
  const fs::path crop = scratch / "ocr.png";
  const std::string geometry = std::to_string(b.width) + "x" + std::to_string(b.height) + "+" +
                               std::to_string(b.x) + "+" + std::to_string(b.y);
  // A failed crop reads nothing, rather than the crop of an earlier screenshot.
  if (std::system(("convert '" + shot.path().string() + "' -crop " + geometry + " +repage -resize 300% '" +
                   crop.string() + "' 2>/dev/null")
                      .c_str()) != 0)
    return {};
  return Capture("tesseract '" + crop.string() + "' - -l rus+eng --psm 6 2>/dev/null");
}

// Letters only, in lower case (Cyrillic and Latin): what is compared of a text read off the screen.
std::u16string Letters(std::u16string_view text) {
  std::u16string out;
  for (char16_t c : text) {
    if (c >= u'А' && c <= u'Я') c = static_cast<char16_t>(c + 0x20);
    if (c == u'Ё') c = u'ё';
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 0x20);
    if ((c >= u'а' && c <= u'я') || c == u'ё' || (c >= u'a' && c <= u'z')) out += c;
  }
  return out;
}

std::size_t EditDistance(std::u16string_view a, std::u16string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// The motivation phrase that a text read off the screen is, allowing for a few misread letters.
std::optional<std::size_t> MatchPhrase(const std::string& utf8) {
  const std::u16string read = Letters(FromUtf8(utf8));
  std::optional<std::size_t> best;
  double best_score = 0.8;  // at most one letter in five misread
  for (std::size_t i = 0; i < MotivationPhrases.size(); ++i) {
    const std::u16string phrase = Letters(MotivationPhrases[i]);
    const double score = 1.0 - static_cast<double>(EditDistance(read, phrase)) /
                                   static_cast<double>(std::max(read.size(), phrase.size()));
    if (score >= best_score) {
      best_score = score;
      best = i;
    }
  }
  return best;
}

// The web processes (WebKit's WebKitWebProcess) among the descendants of `ancestor`, from /proc.
std::set<pid_t> WebProcessesOf(pid_t ancestor) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> name;
  if (DIR* proc = opendir("/proc")) {
    while (const dirent* e = readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
      if (pid <= 0) continue;
      const auto stat = TryReadFile(fs::path("/proc") / e->d_name / "stat");
      if (!stat) continue;
      // "PID (NAME) STATE PPID ...", the name in parentheses possibly holding blanks.
      const size_t open = stat->find('('), close = stat->rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      name[pid] = stat->substr(open + 1, close - open - 1);
      parent[pid] = static_cast<pid_t>(std::atoi(stat->c_str() + close + 4));
    }
    closedir(proc);
  }
  std::set<pid_t> found;
  for (const auto& [pid, comm] : name) {
    if (!comm.starts_with("WebKitWebProces")) continue;
    for (pid_t p = parent[pid]; p > 1; p = parent.count(p) ? parent[p] : 0) {
      if (p == ancestor) found.insert(pid);
    }
  }
  return found;
}

void Click(const Box& b) {
  Capture("xdotool mousemove " + std::to_string(b.CentreX()) + " " + std::to_string(b.CentreY()) +
          " click 1");
}

class DemoCourseTest : public DesktopTest {
 protected:
  static void SetUpTestSuite() {
    std::string missing =
        MissingTools({"Xvfb", "openbox", "xdotool", "xprop", "import", "convert", "tesseract"});
    if (missing.empty() && Capture("tesseract --list-langs 2>/dev/null").find("rus") == std::string::npos)
      missing += " tesseract-ocr-rus";
    // Missing tools fail the test: it is the only check of the program as a whole.
    StartDesktop(missing, WhenMissing::kFail);
  }

  void SetUp() override {
    DesktopTest::SetUp();
    if (!GoesOn()) return;
    ASSERT_TRUE(kelo_.InstallCourse());
  }

  // Starts kelo on the data folder (with `env` added to its environment) and waits for its window
  // (window_: its X id). `meanwhile` runs once the process is started.
  void StartKelo(std::vector<std::string> env = {}, const std::function<void()>& meanwhile = {}) {
    const std::optional<std::string> window = kelo_.Start(std::move(env), meanwhile);
    ASSERT_TRUE(window) << "no KELO window";
    window_ = *window;
  }

  // Waits for a web process of kelo that is not in `known`; its id, or 0.
  pid_t NewWebProcess(const std::set<pid_t>& known, std::chrono::milliseconds timeout,
                      std::chrono::milliseconds step = 100ms) {
    pid_t found = 0;
    PollUntil(
        [&] {
          for (pid_t p : WebProcessesOf(kelo_.pid())) {
            if (!known.count(p)) found = p;
          }
          return found != 0;
        },
        timeout, step);
    return found;
  }

  // Waits for the message box that says the player stopped, dismisses it, and closes the window with
  // Alt+F4: the program ends with exit code 0, leaving the progress file as it was.
  void TheBoxSaysSoAndAltF4Closes(const std::string& shot) {
    const std::optional<std::string> box = WaitForWindow("KELO", kSceneTimeout, window_);
    ASSERT_TRUE(box) << "no message box";
    Screenshot(shot, kShots);
    Capture("xdotool windowactivate --sync " + *box + " key Return");
    ASSERT_TRUE(PollUntil(
        [&] {
          return Capture("xdotool search --onlyvisible --name '^KELO$'") ==
                 std::to_string(std::stoul(window_)) + "\n";
        },
        kShortTimeout))
        << "the box stayed";
    Capture("xdotool windowactivate --sync " + window_ + " key alt+F4");
    const auto code = kelo_.Exit(kShortTimeout);
    ASSERT_TRUE(code.has_value()) << "Alt+F4 was refused";
    EXPECT_EQ(*code, 0);
    EXPECT_FALSE(fs::exists(kelo_.data() / "KELO_step.ini"));
    EXPECT_FALSE(fs::exists(kelo_.data() / "KELO_Temp.db"));
  }

  // Waits until the movie being played (KELO_Temp.db) is the demo scene of `package`.
  bool Playing(const std::string& package, std::chrono::milliseconds timeout = kSceneTimeout) {
    const auto movie = TryReadFile(fs::path(KELO_DEMO_MOVIES_DIR) / (package + ".swf"));
    if (!movie) return false;
    return PollUntil([&] { return TryReadFile(kelo_.data() / "KELO_Temp.db") == movie; }, timeout, 50ms);
  }

  // Waits until a plain, mini-procedure or pause scene is painted: its heading band is on screen and the
  // screen above the footer differs from the scene painted before. The screenshot is kept as <name>.png.
  bool Painted(const std::string& name) {
    return PollUntil(
        [&] {
          const Screenshot shot(name, kShots);
          if (!Near(shot.At(kBandX, kBandY), kBand)) return false;
          std::vector<Rgb> scene = shot.Pixels(kSceneArea);
          if (scene == last_scene_) return false;
          last_scene_ = std::move(scene);
          return true;
        },
        kSceneTimeout, 200ms);
  }

  // Clicks the forward or back button and waits for the scene of `package`.
  void Go(const Box& button, const std::string& package) {
    Click(button);
    ASSERT_TRUE(Playing(package)) << "no " << package << " after the click";
    EXPECT_TRUE(Painted(package)) << package << " was not painted";
  }

  // Answers the question Exit asks when the sitting has moved on: No is the focused default (Return),
  // Yes the button before it.
  void AnswerExitQuestion(bool yes, const std::string& shot) {
    const std::optional<std::string> box = WaitForWindow("KELO", kSceneTimeout, window_);
    ASSERT_TRUE(box) << "Exit did not ask";
    Screenshot(shot, kShots);
    Capture("xdotool windowactivate --sync " + *box + (yes ? " key shift+Tab key Return" : " key Return"));
  }

  // Clicks Exit (answering Yes to its question when the sitting has moved on): the program ends with exit
  // code 0 and deletes the movie.
  void ExitByButton(bool asks = true) {
    Click(kExitButton);
    if (asks) {
      ASSERT_NO_FATAL_FAILURE(AnswerExitQuestion(true, "exit-question"));
    }
    const auto code = kelo_.Exit(kShortTimeout);
    ASSERT_TRUE(code.has_value()) << "still running after Exit";
    EXPECT_EQ(*code, 0);
    EXPECT_FALSE(fs::exists(kelo_.data() / "KELO_Temp.db"));
    EXPECT_FALSE(fs::exists(kelo_.data() / "TempCrupt.tmp"));
  }

  KeloRun kelo_{sandbox_.dir()};
  std::string window_;
  std::vector<Rgb> last_scene_;
};

TEST_F(DemoCourseTest, StartSceneShowsTheVersionAndTheButtonsStepThroughTheCourse) {
  StartKelo();
  ASSERT_TRUE(Playing("base1.db", kStartTimeout)) << "the start scene was not loaded";
  // The icon rendered in the build tree, in all its sizes, and the class the menu entry names.
  const std::string icon = Capture("xprop -id " + window_ + " _NET_WM_ICON");
  for (const char* size : {"48 x 48", "32 x 32", "16 x 16"})
    EXPECT_NE(icon.find(std::string("Icon (") + size + ")"), std::string::npos) << size;
  EXPECT_NE(Capture("xprop -id " + window_ + " WM_CLASS").find("\"kelo\""), std::string::npos);
  // The banner is pushed once after start-up; the emulator paints it a moment later.
  std::string banner;
  EXPECT_TRUE(PollUntil(
      [&] {
        const Screenshot shot("start", kShots);
        banner = ReadText(shot, kBannerField, sandbox_.dir());
        if (banner.find("2.7") == std::string::npos) return false;
        last_scene_ = shot.Pixels(kSceneArea);
        return true;
      },
      kSceneTimeout, 500ms))
      << "the banner reads: " << banner;

  Go(kForwardButton, "base2.db");  // "Начать": row 1
  Go(kForwardButton, "base3.db");  // "Далее": row 2
  Go(kBackButton, "base2.db");     // "Назад": back to row 1
  Go(kForwardButton, "base3.db");

  // The sitting has moved on: Exit asks, and No (the default) stays.
  Click(kExitButton);
  ASSERT_NO_FATAL_FAILURE(AnswerExitQuestion(false, "exit-question-no"));
  ASSERT_TRUE(PollUntil([&] { return !WaitForWindow("KELO", 0ms, window_); }, kShortTimeout))
      << "the question stayed";
  EXPECT_FALSE(kelo_.Exit(500ms).has_value()) << "No to the question ended the program";
  ExitByButton();
  // Exit saves nothing: a course that had no progress file still has none.
  EXPECT_FALSE(fs::exists(kelo_.data() / "KELO_step.ini"));
}

TEST_F(DemoCourseTest, SavedStepIsResumedAMiniProcedureShowsPhrasesAndExitLeavesTheProgress) {
  // Step 5 of the first procedure, closed long ago: the start-up replays row 5, the scene base9.db.
  const fs::path progress = kelo_.data() / "KELO_step.ini";
  WriteFile(progress, "5\r\n2024-01-02 10:00:00\r\n");
  const auto saved = TryReadFile(progress);
  const auto saved_time = fs::last_write_time(progress);

  StartKelo();
  ASSERT_TRUE(Playing("base9.db", kStartTimeout)) << "the saved step was not resumed";
  EXPECT_TRUE(Painted("resumed-base9"));

  // Row 6: the mini-procedure base14.db; a phrase arrives every second. The screen is taken as often as
  // it can be for four seconds, and read afterwards.
  const Box heading{0, 0, kScreenWidth, 120};
  const std::vector<Rgb> previous_heading = Screenshot("resumed-base9", kShots).Pixels(heading);
  Click(kForwardButton);
  ASSERT_TRUE(Playing("base14.db"));
  const auto loaded = Clock::now();
  struct Shot {
    double at;  // seconds after the load
    std::unique_ptr<Screenshot> shot;
  };
  std::vector<Shot> shots;
  while (Clock::now() - loaded < 4s) {
    const double at = std::chrono::duration<double>(Clock::now() - loaded).count();
    shots.push_back(
        {at, std::make_unique<Screenshot>("phrase-" + std::to_string(shots.size()), sandbox_.dir())});
  }
  struct Seen {
    double at;
    std::size_t phrase;
  };
  std::vector<Seen> seen;  // the phrases read, in order
  std::string readings;
  for (const Shot& s : shots) {
    // Not painted yet while the heading is the one of the scene before.
    if (!Near(s.shot->At(kBandX, kBandY), kBand) || s.shot->Pixels(heading) == previous_heading) continue;
    const std::string text = ReadText(*s.shot, kPhraseField, sandbox_.dir());
    const auto phrase = MatchPhrase(text);
    readings += std::to_string(s.at) + " s: " + text.substr(0, text.find('\n')) +
                (phrase ? "" : " (no phrase)") + "\n";
    if (phrase) seen.push_back({s.at, *phrase});
  }
  std::printf("the phrase field read, %zu screenshots:\n%s", shots.size(), readings.c_str());
  ASSERT_FALSE(seen.empty()) << "no phrase shown; read:\n" << readings;
  // The first phrase is due one second after the load, the next one a second later (a phrase may be drawn
  // twice in a row, so the next different one may come a second after that).
  EXPECT_LE(seen.front().at, 2.3) << readings;
  const auto next =
      std::find_if(seen.begin(), seen.end(), [&](const Seen& x) { return x.phrase != seen.front().phrase; });
  ASSERT_NE(next, seen.end()) << "only one phrase shown; read:\n" << readings;
  EXPECT_GE(next->at - seen.front().at, 0.5) << readings;
  EXPECT_LE(next->at - seen.front().at, 2.5) << readings;
  Screenshot("mini-procedure", kShots);

  ExitByButton();
  EXPECT_EQ(TryReadFile(progress), saved) << "Exit changed the progress file";
  EXPECT_EQ(fs::last_write_time(progress), saved_time);
}

TEST_F(DemoCourseTest, ADataFolderWhoseNameIsNotUtf8IsUsedAsTheSystemNamesIt) {
  // "café" in Latin-1: the byte E9 is no UTF-8.
  kelo_.SetHome(sandbox_ / "caf\xE9");
  ASSERT_TRUE(kelo_.InstallCourse());
  StartKelo();
  ASSERT_TRUE(Playing("base1.db", kStartTimeout)) << "the start scene was not loaded from " << kelo_.data();
  ASSERT_TRUE(PollUntil([&] { return !Near(Screenshot("latin1", kShots).At(kProbeX, kProbeY), kNavy); },
                        kSceneTimeout, 200ms))
      << "the start scene was not painted";
  Go(kForwardButton, "base2.db");
  ExitByButton();
}

TEST_F(DemoCourseTest, AWebProcessHeldUpPastTheStartTimeoutIsGivenUpAndTheWindowCanBeClosed) {
  // The web process is stopped as soon as it appears, long before the page can come up; the player gives
  // it up after two seconds (the setting shortens the default wait).
  pid_t web = 0;
  StartKelo({"KELO_PLAYER_START_TIMEOUT_MS=2000"}, [&] {
    web = NewWebProcess({}, kStartTimeout, 2ms);
    if (web) kill(web, SIGSTOP);
  });
  ASSERT_NE(web, 0) << "no web process";
  const std::optional<std::string> box = WaitForWindow("KELO", kSceneTimeout, window_);
  ASSERT_TRUE(box) << "the player was not given up";
  // Let go: a page that comes up now is not used, and no web process is started again.
  kill(web, SIGCONT);
  EXPECT_TRUE(PollUntil([&] { return WebProcessesOf(kelo_.pid()).empty(); }, kShortTimeout))
      << "the held-up web process still runs";
  TheBoxSaysSoAndAltF4Closes("held-up-player");
}

TEST_F(DemoCourseTest, AWebProcessKilledRepeatedlyIsGivenUpAndTheWindowCanBeClosed) {
  StartKelo();
  ASSERT_TRUE(Playing("base1.db", kStartTimeout)) << "the start scene was not loaded";
  // The probe point is the window's colour while the web process is away, and the scene's background
  // again once the player came back. Between the two the emulator may show a frame of another colour
  // (its own background before the movie's), so the scene is known by its own colour.
  Rgb last;
  auto scene = [&] {
    return Near(last = Screenshot("killed-probe", kShots).At(kProbeX, kProbeY), kSceneBackground);
  };
  ASSERT_TRUE(PollUntil(scene, kSceneTimeout, 200ms))
      << "the start scene was not painted; the probe shows " << testing::PrintToString(last);
  std::set<pid_t> killed;
  for (int i = 0; i < 4; ++i) {
    const pid_t web = NewWebProcess(killed, kStartTimeout);
    ASSERT_NE(web, 0) << "no web process after " << i << " kills";
    kill(web, SIGKILL);
    killed.insert(web);
    if (i == 3) break;
    // Each process is killed once its page is up again, as a crash of a running player would be.
    PollUntil([&] { return !scene(); }, 5s, 50ms);
    ASSERT_TRUE(PollUntil(scene, kStartTimeout, 200ms))
        << "the scene did not come back after " << i + 1 << " kills; the probe shows "
        << testing::PrintToString(last);
  }
  TheBoxSaysSoAndAltF4Closes("killed-player");
}

// A file-size limit smaller than a package, set on the running program (the web engine needs room for its
// own files to start): the next load's decryption fails part way, and the program is not killed by
// SIGXFSZ but reports the failed save, keeping the scratch file as far as it got and the movie that
// played before. The package is made large for this; its contents do not matter, it never decrypts whole.
TEST_F(DemoCourseTest, AFileSizeLimitIsAFailedSaveNotTheEndOfTheProgram) {
  constexpr uintmax_t kLimit = 8 << 20;
  fs::resize_file(kelo_.data() / "base2.db", 12 << 20);
  StartKelo();
  ASSERT_TRUE(Playing("base1.db", kStartTimeout)) << "the start scene was not loaded";
  const auto start_movie = TryReadFile(kelo_.data() / "KELO_Temp.db");
  ASSERT_EQ(Capture("prlimit --pid " + std::to_string(kelo_.pid()) + " --fsize=" + std::to_string(kLimit) +
                    " && echo limited"),
            "limited\n");
  // The button answers once the emulator has built the movie: click until the load begins.
  ASSERT_TRUE(PollUntil(
      [&] {
        if (fs::exists(kelo_.data() / "TempCrupt.tmp")) return true;
        Click(kForwardButton);
        return false;
      },
      kSceneTimeout, 500ms));
  EXPECT_FALSE(kelo_.Exit(3s).has_value()) << "the program ended under the limit";
  EXPECT_EQ(fs::file_size(kelo_.data() / "TempCrupt.tmp"), kLimit);
  EXPECT_EQ(TryReadFile(kelo_.data() / "KELO_Temp.db"), start_movie);
}

// Hostile movies in place of the start scene. Each ends with the user able to leave with exit code 0: a
// movie whose page stops answering or that shows no frame is given up (the box says so, then Alt+F4
// closes), one that plays but whose scripts hang is left by the deliberate escape (a second Alt+F4 within
// a few seconds asks, and "Да" closes), and a flood leaves the scene's Выход working.
namespace hostile {

constexpr Rgb kHostileBackground{0x80, 0x20, 0x20};

std::vector<uint8_t> HostileScene(const Avm1Code& frame1, int frames_looping = 0) {
  SwfMovie movie(kDemoStageWidth, kDemoStageHeight, 24, 8);
  movie.SetBackground({0x80, 0x20, 0x20});
  movie.AddButton({.box = {kExitButton.x, kExitButton.y, kExitButton.width, kExitButton.height},
                   .label = "Выход",
                   .command = "Exit"});
  movie.AddActions(frame1);
  for (int i = 0; i < frames_looping; ++i) {
    movie.ShowFrame();
    movie.AddActions(Avm1Code(8).GotoFrame(0).Play());
  }
  return movie.Write();
}

// while (true) {}: a jump to itself.
std::vector<uint8_t> EndlessLoop() { return HostileScene(Avm1Code(8).Raw(0x99, {0xFB, 0xFF})); }

// function f() { f(); } f();
std::vector<uint8_t> EndlessRecursion() {
  auto call = [](Avm1Code& c) -> Avm1Code& { return c.PushInt(0).PushString("f").CallFunction().Pop(); };
  Avm1Code body(8);
  call(body);
  const auto size = static_cast<uint16_t>(body.Bytes().size());
  Avm1Code code(8);
  code.Raw(0x9B, {'f', 0, 0, 0, static_cast<uint8_t>(size & 0xFF), static_cast<uint8_t>(size >> 8)});
  call(code);  // the function's body
  call(code);  // the call
  return HostileScene(code);
}

// The SWF header of a movie the writer made (signature, version, length, stage, rate, frame count).
std::vector<uint8_t> HeaderOf(const std::vector<uint8_t>& movie) {
  const int bits = movie[8] >> 3;
  const size_t rect = static_cast<size_t>((5 + 4 * bits + 7) / 8);
  return {movie.begin(), movie.begin() + static_cast<std::ptrdiff_t>(8 + rect + 4)};
}

void SetLength(std::vector<uint8_t>& swf, uint32_t length) {
  for (int i = 0; i < 4; ++i) swf[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (8 * i));
}

// Sprites nested `depth` deep, each placing the one before, the outermost on the stage.
std::vector<uint8_t> DeepNesting(int depth) {
  std::vector<uint8_t> swf = HeaderOf(HostileScene(Avm1Code(8)));
  AppendSwfTag(swf, 9, {0x80, 0x20, 0x20});  // SetBackgroundColor
  for (int id = 1; id <= depth; ++id) {
    std::vector<uint8_t> body = {static_cast<uint8_t>(id & 0xFF), static_cast<uint8_t>(id >> 8), 1, 0};
    if (id > 1) {
      const int inner = id - 1;
      // PlaceObject2 with a character at depth 1.
      AppendSwfTag(body, 26,
                   {0x02, 1, 0, static_cast<uint8_t>(inner & 0xFF), static_cast<uint8_t>(inner >> 8)});
    }
    AppendSwfTag(body, 1, {});    // ShowFrame
    AppendSwfTag(body, 0, {});    // End
    AppendSwfTag(swf, 39, body);  // DefineSprite
  }
  AppendSwfTag(swf, 26, {0x02, 1, 0, static_cast<uint8_t>(depth & 0xFF), static_cast<uint8_t>(depth >> 8)});
  AppendSwfTag(swf, 1, {});
  AppendSwfTag(swf, 0, {});
  SetLength(swf, static_cast<uint32_t>(swf.size()));
  return swf;
}

// A header that claims 4 GiB and nothing after it.
std::vector<uint8_t> HeaderOnlyBomb() {
  std::vector<uint8_t> swf = HeaderOf(HostileScene(Avm1Code(8)));
  SetLength(swf, 0xFFFFFFFFu);
  return swf;
}

// Ten fscommands a frame, each with a 16 Mi-character argument, frame after frame.
std::vector<uint8_t> CommandFlood() {
  Avm1Code build(8);
  build.Set("s", "x");
  for (int i = 0; i < 24; ++i)
    build.PushString("s").PushString("s").GetVariable().PushString("s").GetVariable().Raw(0x21).SetVariable();
  Avm1Code flood(8);
  for (int i = 0; i < 10; ++i) flood.PushString("FSCommand:Flood").PushString("s").GetVariable().GetUrl2();
  SwfMovie movie(kDemoStageWidth, kDemoStageHeight, 24, 8);
  movie.SetBackground({0x80, 0x20, 0x20});
  movie.AddButton({.box = {kExitButton.x, kExitButton.y, kExitButton.width, kExitButton.height},
                   .label = "Выход",
                   .command = "Exit"});
  movie.AddActions(build);
  movie.ShowFrame();
  movie.AddActions(flood);
  movie.ShowFrame();
  movie.AddActions(Avm1Code(flood).GotoFrame(1).Play());
  return movie.Write();
}

// GivenUp: the player is given up (its box, then Alt+F4); Escape: the scene plays on (the second Alt+F4's
// question); EitherOf: one of those two; ExitButton: the scene's Выход; NoScene: the movie is refused, the
// page that says so takes the scene's place and one Alt+F4 closes.
enum class WayOut { GivenUp, Escape, EitherOf, ExitButton, NoScene };

}  // namespace hostile

TEST_F(DemoCourseTest, HostileMoviesLeaveTheUserAWayOut) {
  using namespace hostile;
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> movie;
    WayOut way;
  };
  const Case kCases[] = {
      {"endless-loop", EndlessLoop, WayOut::Escape},
      {"endless-recursion", EndlessRecursion, WayOut::Escape},
      {"nested-5000", [] { return DeepNesting(5000); }, WayOut::EitherOf},
      {"nested-30000", [] { return DeepNesting(30000); }, WayOut::EitherOf},
      {"header-only-4-gib", HeaderOnlyBomb, WayOut::NoScene},
      {"command-flood", CommandFlood, WayOut::ExitButton},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const KeysFile keys = KeysFile::Load(kelo_.data() / "KELO_keys.ini").ValueOrThrow();
    const UString* key = keys.Find(u"base1.db");
    ASSERT_NE(key, nullptr);
    const std::vector<uint8_t> bytes = c.movie();
    WriteFile(kelo_.data() / "base1.db",
              SealScenePackage(std::string(bytes.begin(), bytes.end()), ToUtf8(*key)));
    // The movies that are to be given up meet the program's own bounds; the others the tests' generous ones.
    const bool bounded = c.way == WayOut::GivenUp || c.way == WayOut::EitherOf;
    StartKelo(bounded ? kProgramPlayerBounds : std::vector<std::string>{});
    const auto started = Clock::now();
    auto box = [&](std::chrono::milliseconds timeout) { return WaitForWindow("KELO", timeout, window_); };
    auto painted = [&](std::chrono::milliseconds timeout) {
      return PollUntil(
          [&] { return Near(Screenshot(c.name, kShots).At(kProbeX, kProbeY), kHostileBackground); }, timeout,
          200ms);
    };
    auto escape = [&] {
      // One Alt+F4 is refused while a scene plays; the second, at once, asks; "Да" (before the default
      // "Нет") closes.
      Capture("xdotool windowactivate --sync " + window_ + " key alt+F4");
      if (kelo_.Exit(1s).has_value()) return;
      Capture("xdotool windowactivate --sync " + window_ + " key alt+F4");
      const std::optional<std::string> question = box(kShortTimeout);
      ASSERT_TRUE(question) << "no question after the second Alt+F4";
      Screenshot(std::string(c.name) + "-question", kShots);
      Capture("xdotool windowactivate --sync " + *question + " key shift+Tab Return");
    };
    switch (c.way) {
      case WayOut::GivenUp:
        ASSERT_NO_FATAL_FAILURE(TheBoxSaysSoAndAltF4Closes(c.name));
        continue;
      case WayOut::Escape:
        EXPECT_TRUE(painted(kStartTimeout)) << "the scene was not painted";
        ASSERT_NO_FATAL_FAILURE(escape());
        break;
      case WayOut::EitherOf:
        // Given up (the box), or playing something that does not end (the escape).
        if (box(kMovieFrameBound)) {
          ASSERT_NO_FATAL_FAILURE(TheBoxSaysSoAndAltF4Closes(c.name));
          continue;
        } else {
          ASSERT_NO_FATAL_FAILURE(escape());
        }
        break;
      case WayOut::NoScene: {
        // Below the page's text, where only the window's colour is.
        ASSERT_TRUE(
            PollUntil([&] { return Near(Screenshot(c.name, kShots).At(kProbeX, kScreenHeight - 60), kNavy); },
                      kStartTimeout, 200ms))
            << "the page in place of the refused scene was not shown";
        Capture("xdotool windowactivate --sync " + window_ + " key alt+F4");
        break;
      }
      case WayOut::ExitButton: {
        ASSERT_TRUE(painted(kStartTimeout)) << "the scene was not painted";
        const auto clicked = Clock::now();
        Click(kExitButton);
        const auto code = kelo_.Exit(kShortTimeout);
        ASSERT_TRUE(code.has_value()) << "Выход did not close the program";
        std::printf(
            "%s: Выход closed the program %lld ms after the click\n", c.name,
            static_cast<long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - clicked).count()));
        EXPECT_EQ(*code, 0);
        continue;
      }
    }
    const auto code = kelo_.Exit(kShortTimeout);
    ASSERT_TRUE(code.has_value()) << "still running";
    EXPECT_EQ(*code, 0);
    std::printf("%s: left %lld s after the start\n", c.name,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count()));
  }
}

// A web process stopped in the middle of a scene: its page stops answering, the player is given up, the box
// says so and Alt+F4 closes.
TEST_F(DemoCourseTest, AWebProcessStoppedDuringASceneIsGivenUpAndTheWindowCanBeClosed) {
  StartKelo(kProgramPlayerBounds);
  ASSERT_TRUE(Playing("base1.db", kStartTimeout)) << "the start scene was not loaded";
  ASSERT_TRUE(
      PollUntil([&] { return !Near(Screenshot("stopped-probe", kShots).At(kProbeX, kProbeY), kNavy); },
                kSceneTimeout, 200ms))
      << "the start scene was not painted";
  const std::set<pid_t> web = WebProcessesOf(kelo_.pid());
  ASSERT_FALSE(web.empty());
  for (pid_t p : web) kill(p, SIGSTOP);
  TheBoxSaysSoAndAltF4Closes("stopped-player");
  for (pid_t p : web) kill(p, SIGCONT);
}

// Text that tesseract reads in the window `id` (a message box), enlarged three times first.
std::string ReadWindow(const std::string& id, const fs::path& scratch) {
  const fs::path shot = scratch / "window.png";
  if (std::system(("import -window " + id + " -resize 300% '" + shot.string() + "' 2>/dev/null").c_str()) !=
      0)
    return {};
  return Capture("tesseract '" + shot.string() + "' - -l rus+eng --psm 6 2>/dev/null");
}

// Whether `text` holds `wanted` (both compared by Letters()) with at most one letter in five misread.
bool HoldsText(const std::string& text, std::u16string_view wanted) {
  const std::u16string read = Letters(FromUtf8(text)), want = Letters(wanted);
  if (read.size() < want.size()) return false;
  for (std::size_t i = 0; i + want.size() <= read.size(); ++i) {
    if (EditDistance(std::u16string_view(read).substr(i, want.size()), want) * 5 <= want.size()) return true;
  }
  return false;
}

// Latin letters and digits only, in lower case: a file's name as read off the screen ("base9.db" is
// "base9db"), whatever tesseract made of its dots, underscores and line breaks.
std::string Alphanumerics(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  }
  return out;
}

// Each failure that leaves the player without a scene: the specified box first, then the page of the
// program's own in place of the scene, naming the file, and its «Закрыть» button (it has the focus, so
// Return presses it) closing the program with exit code 0 and the progress file as it was. The saved step
// 5 resumes row 5, whose scene is base9.db.
TEST_F(DemoCourseTest, AFailureThatLeavesNoSceneShowsAPageNamingTheFileAndItsCloseButtonCloses) {
  // The program as built has no course installed beside it: the data folder without a keys file stays so.
  ASSERT_FALSE(fs::exists(fs::path(KELO_PROGRAM).parent_path() / ".." / "share" / "kelo" / "demo-course"));
  const fs::path& data = kelo_.data();
  auto seal = [&](const std::string& contents) {
    const KeysFile keys = KeysFile::Load(data / "KELO_keys.ini").ValueOrThrow();
    const UString* key = keys.Find(u"base9.db");
    ASSERT_NE(key, nullptr);
    WriteFile(data / "base9.db", SealScenePackage(contents, ToUtf8(*key)));
  };
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::u16string_view box;  // what the first message box says (part of it); empty: no box is specified
    const char* file;         // the file the page names
  };
  const Case kCases[] = {
      {"missing-package", [&] { fs::remove(data / "base9.db"); }, kNoPackageAccessMessage, "base9.db"},
      {"damaged-package",
       [&] {
         std::string bytes(64 * 1024, '\0');
         unsigned x = 12345;
         for (char& b : bytes) b = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
         WriteFile(data / "base9.db", bytes);
       },
       u"", "base9.db"},
      {"missing-keys-file", [&] { fs::remove(data / "KELO_keys.ini"); }, u"Не найден файл ключей сцен",
       "KELO_keys.ini"},
      {"not-a-movie", [&] { seal(std::string(4096, 'x')); }, u"", "base9.db"},
  };
  const Box notice{128, 80, 1024, 720};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data);
    ASSERT_TRUE(kelo_.InstallCourse());
    const fs::path progress = data / "KELO_step.ini";
    WriteFile(progress, "5\r\n2024-01-02 10:00:00\r\n");
    const auto saved = TryReadFile(progress);
    const auto saved_time = fs::last_write_time(progress);
    ASSERT_NO_FATAL_FAILURE(c.prepare());
    StartKelo();

    // The program's visible windows: its boxes are dialogs (the first may show before the main window).
    auto window_of_type = [&](bool dialog) -> std::optional<std::string> {
      const std::string ids =
          Capture("xdotool search --onlyvisible --pid " + std::to_string(kelo_.pid()) + " 2>/dev/null");
      for (std::size_t at = 0, end; (end = ids.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string id = ids.substr(at, end - at);
        const bool is_dialog =
            Capture("xprop -id " + id + " _NET_WM_WINDOW_TYPE").find("DIALOG") != std::string::npos;
        if (is_dialog == dialog) return id;
      }
      return std::nullopt;
    };
    auto other_window = [&] { return window_of_type(true); };
    std::string first_box, box_title;
    int boxes = 0;
    std::string page;
    std::vector<Rgb> read_pixels;
    const std::string file = Alphanumerics(c.file);
    // Every box is read and dismissed until the page names the file.
    const bool shown = PollUntil(
        [&] {
          if (const auto box = other_window()) {
            if (boxes++ == 0) {
              Screenshot(std::string(c.name) + "-box", kShots);
              first_box = ReadWindow(*box, sandbox_.dir());
              box_title = Capture("xdotool getwindowname " + *box);
            }
            Capture("xdotool windowactivate --sync " + *box + " key Return");
            PollUntil([&] { return !other_window(); }, kShortTimeout);
            return false;
          }
          const Screenshot shot(c.name, kShots);
          // The screen is read again only when it changed (reading is slow on a loaded machine).
          std::vector<Rgb> pixels = shot.Pixels(notice);
          if (pixels == read_pixels) return false;
          read_pixels = std::move(pixels);
          page = ReadText(shot, notice, sandbox_.dir());
          return Alphanumerics(page).find(file) != std::string::npos && HoldsText(page, u"Закрыть");
        },
        kStartTimeout, 500ms);
    if (c.box.empty()) {
      EXPECT_EQ(boxes, 0) << "a box said: " << first_box;
    } else {
      EXPECT_GE(boxes, 1) << "no message box";
      EXPECT_TRUE(HoldsText(first_box, c.box)) << "the box reads: " << first_box;
      EXPECT_EQ(box_title, "KELO\n");
    }
    ASSERT_TRUE(shown) << "the page reads: " << page;

    const std::optional<std::string> main_window = window_of_type(false);
    ASSERT_TRUE(main_window);
    Capture("xdotool windowactivate --sync " + *main_window + " key Return");
    const auto code = kelo_.Exit(kShortTimeout);
    ASSERT_TRUE(code.has_value()) << "«Закрыть» did not close the program";
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(TryReadFile(progress), saved) << "the progress file changed";
    EXPECT_EQ(fs::last_write_time(progress), saved_time);
  }
}

}  // namespace
}  // namespace kelo
