// The ends of a run of the real program (kelo) under Xvfb and openbox, on the demo course: a scene that
// keeps sending Exit gets one question at a time, the system's signals take the decrypted movie with the
// program, a save that fails at a procedure's close is retried, and the first start locks the data
// folder it makes against a KELO of another session.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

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
using namespace std::chrono_literals;

constexpr Box kForwardButton{1040, 690, 200, 64};  // "Начать" on the start scene, "Далее" on the others
constexpr Box kExitButton{40, 690, 170, 64};       // "Выход"
constexpr Rgb kNavy{0, 0, 128};                    // the window's colour, where no scene is

void Click(const Box& b) {
  Capture("xdotool mousemove " + std::to_string(b.CentreX()) + " " + std::to_string(b.CentreY()) +
          " click 1");
}

// The visible dialogs (message boxes) of the process `pid`, by X id.
std::vector<std::string> DialogsOf(pid_t pid) {
  std::vector<std::string> dialogs;
  const std::string ids =
      Capture("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null");
  for (std::size_t at = 0, end; (end = ids.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string id = ids.substr(at, end - at);
    if (Capture("xprop -id " + id + " _NET_WM_WINDOW_TYPE").find("DIALOG") != std::string::npos)
      dialogs.push_back(id);
  }
  return dialogs;
}

// A movie of the demo stage's size at 12 frames a second that sends fscommand("Exit") on every frame.
std::vector<uint8_t> ExitEveryFrame() {
  SwfMovie movie(kDemoStageWidth, kDemoStageHeight, 12, 8);
  movie.SetBackground({0x20, 0x40, 0x80});
  movie.AddActions(Avm1Code(8).FsCommand("Exit"));
  movie.ShowFrame();
  movie.AddActions(Avm1Code(8).FsCommand("Exit").GotoFrame(0).Play());
  return movie.Write();
}

class CloseTest : public DesktopTest {
 protected:
  static void SetUpTestSuite() {
    StartDesktop(MissingTools({"Xvfb", "openbox", "xdotool", "xprop", "prlimit", "dbus-run-session"}),
                 WhenMissing::kFail);
  }

  void SetUp() override {
    DesktopTest::SetUp();
    if (!GoesOn()) return;
    ASSERT_TRUE(kelo_.InstallCourse());
  }

  void StartKelo(std::vector<std::string> env = {}) {
    const std::optional<std::string> window = kelo_.Start(std::move(env));
    ASSERT_TRUE(window) << "no KELO window";
    window_ = *window;
  }

  // Waits until the movie being played (KELO_Temp.db) is `movie`.
  bool Playing(const std::vector<uint8_t>& movie, std::chrono::milliseconds timeout) {
    const std::string bytes(movie.begin(), movie.end());
    return PollUntil([&] { return TryReadFile(kelo_.data() / "KELO_Temp.db") == bytes; }, timeout, 50ms);
  }
  bool PlayingDemo(const std::string& package, std::chrono::milliseconds timeout = kSceneTimeout) {
    const auto movie = TryReadFile(fs::path(KELO_DEMO_MOVIES_DIR) / (package + ".swf"));
    if (!movie) return false;
    return Playing(std::vector<uint8_t>(movie->begin(), movie->end()), timeout);
  }
  // Clicks the forward button until `package` plays (the button answers once the emulator built it).
  bool GoForwardTo(const std::string& package) {
    return PollUntil(
        [&] {
          Click(kForwardButton);
          return PlayingDemo(package, 2s);
        },
        kMovieTimeout, 0ms);
  }

  // kelo's output so far: its log lines.
  std::string Log() const { return TryReadFile(sandbox_ / "kelo.log").value_or(""); }
  std::size_t LogLines(const std::string& text) const {
    const std::string log = Log();
    std::size_t n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  // Waits for a box of kelo; its X id.
  std::optional<std::string> WaitForBox(std::chrono::milliseconds timeout = kSceneTimeout) {
    std::optional<std::string> found;
    PollUntil(
        [&] {
          const std::vector<std::string> d = DialogsOf(kelo_.pid());
          if (!d.empty()) found = d.front();
          return found.has_value();
        },
        timeout);
    return found;
  }

  KeloRun kelo_{sandbox_.dir()};
  std::string window_;
};

// A scene that sends Exit on every frame (12 a second): one question at a time, and Нет leaves the user
// in the course, however often it asks again; Да leaves.
TEST_F(CloseTest, ASceneThatKeepsSendingExitGetsOneQuestionAtATime) {
  const std::vector<uint8_t> flood = ExitEveryFrame();
  const KeysFile keys = KeysFile::Load(kelo_.data() / "KELO_keys.ini").ValueOrThrow();
  const UString* key = keys.Find(u"base2.db");
  ASSERT_NE(key, nullptr);
  WriteFile(kelo_.data() / "base2.db",
            SealScenePackage(std::string(flood.begin(), flood.end()), ToUtf8(*key)));
  StartKelo();
  ASSERT_TRUE(PlayingDemo("base1.db", kStartTimeout)) << "the start scene was not loaded";
  // Row 1 loads the flood: the sitting has moved on, so its Exit asks.
  ASSERT_TRUE(PollUntil(
      [&] {
        Click(kForwardButton);
        return Playing(flood, 2s);
      },
      kMovieTimeout, 0ms));
  const std::string dropped = "a scene's Exit while a question is open is dropped";
  for (std::size_t round = 1; round <= 3; ++round) {
    SCOPED_TRACE("question " + std::to_string(round));
    const std::optional<std::string> box = WaitForBox();
    ASSERT_TRUE(box) << "Exit did not ask";
    // The scene went on sending Exit while the question was open: each was dropped, none asked.
    ASSERT_TRUE(PollUntil([&] { return LogLines(dropped) >= round; }, kSceneTimeout)) << Log();
    EXPECT_EQ(DialogsOf(kelo_.pid()).size(), 1u);
    // Нет, the default.
    Capture("xdotool windowactivate --sync " + *box + " key Return");
    ASSERT_TRUE(
        PollUntil([&] { return DialogsOf(kelo_.pid()) != std::vector<std::string>{*box}; }, kShortTimeout))
        << "the box stayed";
    EXPECT_FALSE(kelo_.Exit(0ms).has_value()) << "Нет ended the program";
    EXPECT_LE(DialogsOf(kelo_.pid()).size(), 1u);
  }
  const std::optional<std::string> box = WaitForBox();
  ASSERT_TRUE(box);
  Capture("xdotool windowactivate --sync " + *box + " key shift+Tab key Return");  // Да
  const auto code = kelo_.Exit(kShortTimeout);
  ASSERT_TRUE(code.has_value()) << "Да did not close the program";
  EXPECT_EQ(*code, 0);
  EXPECT_FALSE(fs::exists(kelo_.data() / "KELO_step.ini"));
  EXPECT_FALSE(fs::exists(kelo_.data() / "KELO_Temp.db"));
}

// SIGTERM, SIGINT, SIGHUP and SIGQUIT while a scene plays, and SIGTERM while a question is open: the
// program ends with exit code 0 as a close without saving does, and no decrypted movie stays behind.
TEST_F(CloseTest, TheSystemsSignalsTakeTheDecryptedMovieWithTheProgram) {
  struct Case {
    const char* name;
    int signal_number;
    bool in_question;
  };
  const Case kCases[] = {
      {"SIGTERM", SIGTERM, false}, {"SIGINT", SIGINT, false},           {"SIGHUP", SIGHUP, false},
      {"SIGQUIT", SIGQUIT, false}, {"SIGTERM in a box", SIGTERM, true},
  };
  const fs::path progress = kelo_.data() / "KELO_step.ini";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFile(progress, "1\r\n2024-01-02 10:00:00\r\n");
    const auto saved = TryReadFile(progress);
    ASSERT_NO_FATAL_FAILURE(StartKelo());
    ASSERT_TRUE(PlayingDemo("base1.db", kStartTimeout)) << "the start scene was not loaded";
    if (c.in_question) {
      ASSERT_TRUE(GoForwardTo("base2.db"));
      // Выход answers once the emulator has built the scene: clicked until it asks.
      ASSERT_TRUE(PollUntil(
          [&] {
            Click(kExitButton);
            return WaitForBox(2s).has_value();
          },
          kSceneTimeout, 0ms))
          << "Exit did not ask";
    }
    kill(kelo_.pid(), c.signal_number);
    const auto code = kelo_.Exit(kShortTimeout);
    ASSERT_TRUE(code.has_value()) << "still running after " << c.name;
    EXPECT_EQ(*code, 0);
    EXPECT_FALSE(fs::exists(kelo_.data() / "KELO_Temp.db"));
    EXPECT_FALSE(fs::exists(kelo_.data() / "TempCrupt.tmp"));
    EXPECT_EQ(TryReadFile(progress), saved) << "the progress file changed";
  }
}

// Makes the data folder read-only for the program, also when the tests run as the superuser (for whom a
// folder's mode is no bar): then it is made immutable too.
void SetReadOnly(const fs::path& dir, bool on) {
  const std::string chattr =
      "chattr " + std::string(on ? "+i" : "-i") + " '" + dir.string() + "' 2>/dev/null";
  if (!on && geteuid() == 0) Capture(chattr);
  fs::permissions(dir, on ? fs::perms::owner_read | fs::perms::owner_exec : fs::perms::owner_all,
                  fs::perm_options::replace);
  if (on && geteuid() == 0) Capture(chattr);
}

// Whether a file can be made in dir: where the superuser runs without the immutable attribute (a container
// whose file system or capabilities refuse it), a read-only mode bars nothing.
bool CanCreateIn(const fs::path& dir) {
  const fs::path probe = dir / ".kelo-write-probe";
  std::FILE* f = std::fopen(probe.c_str(), "w");
  if (!f) return false;
  std::fclose(f);
  std::error_code ec;
  fs::remove(probe, ec);
  return true;
}

// The progress file cannot be written at a procedure's close (a file-size limit on the program, a data
// folder made read-only): the user is asked, the window stays, and Повторить, the default, saves once the
// cause is gone.
TEST_F(CloseTest, ASaveThatFailsAtAProceduresCloseIsRetried) {
  struct Case {
    const char* name;
    std::function<void(pid_t, const fs::path&)> block, lift;
  };
  const Case kCases[] = {
      {"file-size limit",
       [](pid_t pid, const fs::path&) {
         Capture("prlimit --pid " + std::to_string(pid) + " --fsize=4:unlimited");
       },
       [](pid_t pid, const fs::path&) {
         Capture("prlimit --pid " + std::to_string(pid) + " --fsize=unlimited:unlimited 2>/dev/null");
       }},
      {"read-only folder", [](pid_t, const fs::path& d) { SetReadOnly(d, true); },
       [](pid_t, const fs::path& d) { SetReadOnly(d, false); }},
  };
  const fs::path progress = kelo_.data() / "KELO_step.ini";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Row 11 is replayed at the start: the end scene of the first procedure, whose Далее closes it.
    WriteFile(progress, "11\r\n2024-01-02 10:00:00\r\n");
    const auto before = TryReadFile(progress);
    ASSERT_NO_FATAL_FAILURE(StartKelo());
    ASSERT_TRUE(PlayingDemo("base8.db", kStartTimeout)) << "the saved step was not resumed";
    // Blocked once the scene is on screen (the window's colour is gone): the web engine writes files of
    // its own while the page comes up.
    ASSERT_TRUE(PollUntil(
        [&] {
          return !Near(Screenshot("save-retry-scene", ScreenshotFolder() / "close").At(640, 400), kNavy);
        },
        kSceneTimeout, 200ms))
        << "the scene was not painted";
    c.block(kelo_.pid(), kelo_.data());
    if (std::string_view(c.name) == "read-only folder" && CanCreateIn(kelo_.data())) {
      c.lift(kelo_.pid(), kelo_.data());
      GTEST_SKIP() << "a folder cannot be made read-only for the superuser here (no immutable attribute)";
    }
    std::optional<std::string> box;
    const bool asked = PollUntil(
        [&] {
          Click(kForwardButton);
          return (box = WaitForBox(2s)).has_value();
        },
        kSceneTimeout, 0ms);
    Screenshot(std::string("save-retry-") + c.name, ScreenshotFolder() / "close");
    ASSERT_TRUE(asked) << "no question after the failed save; the progress file holds "
                       << TryReadFile(progress).value_or("nothing") << "; limits: "
                       << Capture("prlimit --pid " + std::to_string(kelo_.pid()) + " --fsize");
    EXPECT_EQ(TryReadFile(progress), before);
    // The question stays until it is answered, and the program with it.
    EXPECT_FALSE(kelo_.Exit(500ms).has_value());
    EXPECT_EQ(DialogsOf(kelo_.pid()), std::vector<std::string>{*box});
    c.lift(kelo_.pid(), kelo_.data());
    Capture("xdotool windowactivate --sync " + *box + " key Return");  // Повторить
    const auto code = kelo_.Exit(kShortTimeout);
    c.lift(kelo_.pid(), kelo_.data());
    ASSERT_TRUE(code.has_value()) << "the retried save did not close the program";
    EXPECT_EQ(*code, 0);
    const auto saved = TryReadFile(progress);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->starts_with("13\r\n")) << *saved;
    EXPECT_FALSE(fs::exists(kelo_.data() / "KELO_Temp.db"));
  }
}

// The first start makes the data folder, locks it and installs the course into it; a KELO started on
// another session bus meanwhile is refused with its box and opens no window of its own. The program runs
// from a folder laid out as an installed one, with the demo course beside it.
TEST_F(CloseTest, TheFirstStartLocksTheDataFolderItMakes) {
  const fs::path prefix = sandbox_ / "prefix";
  const fs::path built = fs::path(KELO_PROGRAM).parent_path() / ".." / "share";
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "share" / "kelo");
  fs::copy_file(KELO_PROGRAM, prefix / "bin" / "kelo");
  for (const char* entry : {"kelo/player", "icons"}) {
    fs::create_directory_symlink(fs::canonical(built / entry), prefix / "share" / entry);
  }
  fs::create_directory_symlink(fs::canonical(KELO_DEMO_COURSE_DIR),
                               prefix / "share" / "kelo" / "demo-course");
  const fs::path home = sandbox_ / "fresh-home";
  ASSERT_FALSE(fs::exists(home));
  const std::vector<std::string> env = {"XDG_DATA_HOME=" + home.string(),
                                        "XDG_CONFIG_HOME=" + (sandbox_ / "config").string()};
  std::vector<std::string> env_a = kGenerousPlayerBounds;
  env_a.insert(env_a.end(), env.begin(), env.end());
  const pid_t a = Spawn({(prefix / "bin" / "kelo").string()}, {.env = env_a});
  const std::optional<std::string> window_a = WaitForWindow("KELO", kStartTimeout);
  ASSERT_TRUE(window_a) << "no window of the first start";
  EXPECT_TRUE(fs::exists(home / "KELO" / "KELO_keys.ini")) << "the course was not installed";

  const pid_t b = Spawn({"dbus-run-session", "--", (prefix / "bin" / "kelo").string()}, {.env = env_a});
  const std::optional<std::string> box = WaitForWindow("KELO", kStartTimeout, *window_a);
  ASSERT_TRUE(box) << "the second KELO said nothing";
  EXPECT_NE(Capture("xprop -id " + *box + " _NET_WM_WINDOW_TYPE").find("DIALOG"), std::string::npos)
      << "the second KELO opened a window of its own";
  Capture("xdotool windowactivate --sync " + *box + " key Return");
  const auto code_b = WaitExit(b, kShortTimeout);
  ASSERT_TRUE(code_b.has_value()) << "the refused KELO still runs";
  EXPECT_EQ(*code_b, 0);
  EXPECT_FALSE(WaitExit(a, 0ms).has_value()) << "the first KELO ended";
  kill(a, SIGTERM);
  const auto code_a = WaitExit(a, kShortTimeout);
  if (!code_a) Stop(a);
  EXPECT_EQ(code_a, std::optional<int>(0));
}

// Text that tesseract reads in a box of a saved screenshot, enlarged three times first; lower case,
// Latin letters and digits only.
std::string ReadShot(const Screenshot& shot, const Box& b, const fs::path& scratch) {
  const fs::path crop = scratch / "note-crop.png";
  const std::string geometry = std::to_string(b.width) + "x" + std::to_string(b.height) + "+" +
                               std::to_string(b.x) + "+" + std::to_string(b.y);
  if (std::system(("convert '" + shot.path().string() + "' -crop " + geometry + " +repage -resize 300% '" +
                   crop.string() + "' 2>/dev/null")
                      .c_str()) != 0)
    return {};
  std::string out;
  for (char c : Capture("tesseract '" + crop.string() + "' - -l rus+eng --psm 6 2>/dev/null")) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  }
  return out;
}

// The first Alt+F4 a scene refuses shows the note that a second one asks, for a few seconds.
TEST_F(CloseTest, TheFirstRefusedAltF4SaysWhatTheSecondDoes) {
  if (!MissingTools({"tesseract", "convert"}).empty()) GTEST_FAIL() << "tesseract or convert is missing";
  ASSERT_NO_FATAL_FAILURE(StartKelo());
  ASSERT_TRUE(PlayingDemo("base1.db", kStartTimeout)) << "the start scene was not loaded";
  // The band above the scene's buttons, where the note is drawn, once the scene is painted and still.
  const Box band{128, 520, 1024, 200};
  std::vector<Rgb> scene;
  ASSERT_TRUE(PollUntil(
      [&] {
        const Screenshot shot("note-scene", sandbox_.dir());
        if (Near(shot.At(640, 330), kNavy)) return false;
        std::vector<Rgb> pixels = shot.Pixels(band);
        const bool still = pixels == scene;
        scene = std::move(pixels);
        return still;
      },
      kSceneTimeout, 500ms))
      << "the start scene was not painted";
  Capture("xdotool windowactivate --sync " + window_ + " key alt+F4");
  // Screenshots are taken as the note comes and read afterwards: reading is slow on a loaded machine.
  std::unique_ptr<Screenshot> shown;
  ASSERT_TRUE(PollUntil(
      [&] {
        shown = std::make_unique<Screenshot>("note", ScreenshotFolder() / "close");
        return shown->Pixels(band) != scene;
      },
      kShortTimeout, 50ms))
      << "no note after the first Alt+F4";
  EXPECT_FALSE(kelo_.Exit(0ms).has_value()) << "one Alt+F4 closed the program";
  EXPECT_TRUE(DialogsOf(kelo_.pid()).empty()) << "one Alt+F4 asked";
  // Gone after a few seconds.
  EXPECT_TRUE(PollUntil([&] { return Screenshot("note-after", sandbox_.dir()).Pixels(band) == scene; },
                        kShortTimeout, 200ms))
      << "the note stayed";
  const std::string read = ReadShot(*shown, band, sandbox_.dir());
  EXPECT_NE(read.find("altf4"), std::string::npos) << "the note reads: " << read;
  EXPECT_NE(read.find("kelo"), std::string::npos) << "the note reads: " << read;
}

// A box of the start-up (here: the keys file is missing) opens over the window, which shows the start
// page: the window's colour and the program's name in its top left corner, never an empty screen.
TEST_F(CloseTest, TheFirstBoxOfTheStartUpOpensOverTheStartPage) {
  fs::remove(kelo_.data() / "KELO_keys.ini");
  ASSERT_NO_FATAL_FAILURE(StartKelo());
  const std::optional<std::string> box = WaitForBox(kStartTimeout);
  ASSERT_TRUE(box) << "no box";
  const std::string ids =
      Capture("xdotool search --onlyvisible --pid " + std::to_string(kelo_.pid()) + " 2>/dev/null");
  EXPECT_NE(ids.find('\n'), ids.rfind('\n')) << "the box is the only window on screen";
  // The page comes up behind the box: the name, light on the window's colour.
  const Box name{128, 96, 140, 40};
  bool lettered = false;
  EXPECT_TRUE(PollUntil(
      [&] {
        const Screenshot shot("startup-box", ScreenshotFolder() / "close");
        if (!Near(shot.At(40, 40), kNavy)) return false;
        lettered = false;
        for (const Rgb& p : shot.Pixels(name)) lettered = lettered || (p.r > 200 && p.g > 200 && p.b > 200);
        return lettered;
      },
      kSceneTimeout, 200ms))
      << "no start page behind the box";
  EXPECT_EQ(DialogsOf(kelo_.pid()), std::vector<std::string>{*box});
}

}  // namespace
}  // namespace kelo
