// The player page in the real program (kelo), end to end on the demo course under Xvfb and openbox: a
// movie that floods the page with web addresses starts the desktop's browser (a stand-in script) at most
// ten times and leaves the program's log small; and the keyboard acts at the first Return after a box has
// closed and after the window has been minimised and restored. And in the WebKit player of the test host
// (kelo-gui-host): every movie's clock starts with its first frame, the third scene's as the first's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/Text.h"
#include "scene/KeysFile.h"
#include "tests/gui/Desktop.h"
#include "tests/gui/DesktopTest.h"
#include "tests/gui/HostProcess.h"
#include "tests/gui/KeloRun.h"
#include "tools/demo-course/DemoCourse.h"
#include "tools/swf/SwfWriter.h"

namespace kelo {
namespace {

using namespace kelo::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kShots = ScreenshotFolder() / "e2e";

// Where tools/demo-course places its buttons (the screen has the demo stage's size, so a stage position
// is a screen position).
constexpr Box kForwardButton{1040, 690, 200, 64};  // "Начать" on the start scene, "Далее" on the others
constexpr Box kExitButton{40, 690, 170, 64};       // "Выход"

void Click(const Box& b) {
  Capture("xdotool mousemove " + std::to_string(b.CentreX()) + " " + std::to_string(b.CentreY()) +
          " click 1");
}

// Whether the emulator draws its keyboard focus, a yellow frame, on the button in `b`: every row of the
// band across the button's left edge holds a yellow pixel.
bool FocusDrawn(const Screenshot& shot, const Box& b) {
  const Box band{b.x - 4, b.y + b.height / 4, 9, b.height / 2};
  const std::vector<Rgb> pixels = shot.Pixels(band);
  if (pixels.empty()) return false;
  for (int row = 0; row < band.height; ++row) {
    const auto first = pixels.begin() + row * band.width;
    if (std::none_of(first, first + band.width,
                     [](const Rgb& p) { return p.b < 80 && p.r > 200 && p.g > 200; }))
      return false;
  }
  return true;
}

class PlayerPageTest : public DesktopTest {
 protected:
  static void SetUpTestSuite() {
    StartDesktop(MissingTools({"Xvfb", "openbox", "xdotool", "import"}), WhenMissing::kFail);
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

  // Waits until the movie being played (KELO_Temp.db) is the demo scene of `package`.
  bool Playing(const std::string& package, std::chrono::milliseconds timeout = kSceneTimeout) {
    const auto movie = TryReadFile(fs::path(KELO_DEMO_MOVIES_DIR) / (package + ".swf"));
    if (!movie) return false;
    return PollUntil([&] { return TryReadFile(kelo_.data() / "KELO_Temp.db") == movie; }, timeout, 50ms);
  }

  // Waits until the scene is on the screen with the keyboard focus drawn on the button that moves on.
  bool ForwardFocused(const std::string& shot, std::chrono::milliseconds timeout = kSceneTimeout) {
    return PollUntil([&] { return FocusDrawn(Screenshot(shot, kShots), kForwardButton); }, timeout, 100ms);
  }

  // Replaces the package of `scene` with `movie`, sealed with the scene's key.
  void Replace(const std::string& scene, const std::vector<uint8_t>& movie) {
    const KeysFile keys = KeysFile::Load(kelo_.data() / "KELO_keys.ini").ValueOrThrow();
    const UString* key = keys.Find(FromUtf8(scene));
    ASSERT_NE(key, nullptr);
    WriteFile(kelo_.data() / scene, SealScenePackage(std::string(movie.begin(), movie.end()), ToUtf8(*key)));
  }

  std::string ActiveWindow() const { return Capture("xdotool getactivewindow"); }
  bool MainWindowActive() const { return ActiveWindow() == std::to_string(std::stoul(window_)) + "\n"; }

  KeloRun kelo_{sandbox_.dir()};
  std::string window_;
};

// A movie that asks for web addresses in new windows, frame after frame at 24 fps for `rounds` rounds of two
// frames: each frame 40 of an address of 128 KiB and 2 short ones ("https://example.org/short/N"), then a
// green box in the middle of the stage, and a stop. Its Выход button leaves.
constexpr Rgb kDone{0x20, 0xC0, 0x40};
constexpr Box kDoneBox{540, 280, 200, 100};

std::vector<uint8_t> AddressFlood(int rounds) {
  constexpr std::uint8_t kNot = 0x12, kAdd2 = 0x47, kLess2 = 0x48;
  constexpr std::uint8_t kStringAdd = 0x21;
  Avm1Code setup(8);
  setup.Set("t", "x").Set("n", "0");
  for (int i = 0; i < 17; ++i)  // t = t + t: 2^17 "x"
    setup.PushString("t")
        .PushString("t")
        .GetVariable()
        .PushString("t")
        .GetVariable()
        .Raw(kStringAdd)
        .SetVariable();
  setup.PushString("s")
      .PushString("https://example.org/flood/")
      .PushString("t")
      .GetVariable()
      .Raw(kStringAdd);
  setup.SetVariable();
  Avm1Code flood(8);
  for (int i = 0; i < 40; ++i) flood.PushString("s").GetVariable().PushString("_blank").GetUrl2();
  for (int i = 0; i < 2; ++i) {
    flood.PushString("https://example.org/short/").PushString("n").GetVariable().Raw(kAdd2);
    flood.PushString("_blank").GetUrl2();
  }
  flood.PushString("n").PushString("n").GetVariable().PushInt(1).Raw(kAdd2).SetVariable();
  // if (n < rounds) gotoAndPlay(2)
  Avm1Code again(8);
  again.GotoFrame(1).Play();
  Avm1Code loop(flood);
  loop.PushString("n")
      .GetVariable()
      .PushInt(rounds)
      .Raw(kLess2)
      .Raw(kNot)
      .If(again.Bytes().size())
      .Append(again);

  SwfMovie movie(kDemoStageWidth, kDemoStageHeight, 24, 8);
  movie.SetBackground({0x80, 0x20, 0x20});
  movie.AddButton({.box = {kExitButton.x, kExitButton.y, kExitButton.width, kExitButton.height},
                   .label = "Выход",
                   .command = "Exit"});
  movie.AddActions(setup);
  movie.ShowFrame();
  movie.AddActions(flood);
  movie.ShowFrame();
  movie.AddActions(loop);
  movie.ShowFrame();
  movie.AddRectangle(
      {kDoneBox.x, kDoneBox.y, kDoneBox.width, kDoneBox.height},
      {static_cast<uint8_t>(kDone.r), static_cast<uint8_t>(kDone.g), static_cast<uint8_t>(kDone.b)});
  movie.AddActions(Avm1Code(8).Stop());
  return movie.Write();
}

TEST_F(PlayerPageTest, AFloodOfWebAddressesStartsTheBrowserAtMostTenTimesAndLeavesTheLogSmall) {
  // The desktop's browser for https addresses is a script that notes the first 100 characters of each
  // address it is started with, a line each.
  const fs::path opened = sandbox_.dir() / "browser.log";
  const fs::path browser = sandbox_.dir() / "browser.sh";
  WriteFile(browser, "#!/bin/sh\nprintf '%s\\n' \"$1\" | cut -c1-100 >> '" + opened.string() + "'\n");
  fs::permissions(browser, fs::perms::owner_all);
  const fs::path share = sandbox_.dir() / "share";
  fs::create_directories(share / "applications");
  fs::create_directories(sandbox_.dir() / "config");
  WriteFile(share / "applications/kelo-test-browser.desktop",
            "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + browser.string() +
                " %u\nMimeType=x-scheme-handler/https;\n");
  WriteFile(sandbox_.dir() / "config/mimeapps.list",
            "[Default Applications]\nx-scheme-handler/https=kelo-test-browser.desktop\n");
  constexpr int kRounds = 120;  // 10 s at 24 fps: 9,600 long addresses and 480 short ones
  ASSERT_NO_FATAL_FAILURE(Replace("base1.db", AddressFlood(kRounds)));

  StartKelo({"XDG_DATA_DIRS=" + share.string() + ":/usr/local/share:/usr/share"});
  // The movie has asked for all its addresses once its green box shows.
  ASSERT_TRUE(PollUntil(
      [&] {
        return Near(Screenshot("address-flood", kShots).At(kDoneBox.CentreX(), kDoneBox.CentreY()), kDone);
      },
      kStartTimeout + 10min, 500ms))
      << "the flood did not end";
  auto lines = [&] {
    std::vector<std::string> out;
    std::ifstream in(opened);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };
  // The first short addresses reach the browser; the browsers start in the background.
  EXPECT_TRUE(PollUntil([&] { return lines().size() >= 3; }, kShortTimeout)) << lines().size();
  Click(kExitButton);
  const auto code = kelo_.Exit(kShortTimeout);
  ASSERT_TRUE(code.has_value()) << "Выход did not close the program";
  EXPECT_EQ(*code, 0);

  const std::vector<std::string> started = lines();
  EXPECT_LE(started.size(), 10u);
  for (const std::string& url : started) EXPECT_TRUE(url.starts_with("https://example.org/short/")) << url;
  const uintmax_t log = fs::file_size(sandbox_.dir() / "kelo.log");
  std::printf("the browser started %zu times; kelo's log holds %ju bytes\n", started.size(), log);
  EXPECT_LT(log, 64u * 1024) << TryReadFile(sandbox_.dir() / "kelo.log").value_or("").substr(0, 2000);
}

TEST_F(PlayerPageTest, ReturnActsAfterABoxHasClosedAndAfterTheWindowIsRestored) {
  StartKelo();
  ASSERT_TRUE(Playing("base1.db", kStartTimeout)) << "the start scene was not loaded";
  ASSERT_TRUE(ForwardFocused("keys-start", kStartTimeout)) << "the start scene's focus was not drawn";

  // A box: one Alt+F4 is refused, the second asks whether to close; Return answers its default, Нет.
  Capture("xdotool windowactivate --sync " + window_ + " key alt+F4");
  Capture("xdotool windowactivate --sync " + window_ + " key alt+F4");
  const std::optional<std::string> question = WaitForWindow("KELO", kShortTimeout, window_);
  ASSERT_TRUE(question) << "no question after the second Alt+F4";
  Capture("xdotool windowactivate --sync " + *question + " key Return");
  ASSERT_TRUE(
      PollUntil([&] { return !WaitForWindow("KELO", 0ms, window_) && MainWindowActive(); }, kShortTimeout))
      << "the question stayed, or the window did not come back: " << ActiveWindow();
  // The keyboard is back: the focus frame is drawn again, and the first Return presses "Начать".
  EXPECT_TRUE(ForwardFocused("keys-after-box")) << "no focus frame after the box";
  Capture("xdotool key Return");
  ASSERT_TRUE(Playing("base2.db")) << "Return after the box did nothing";
  ASSERT_TRUE(ForwardFocused("keys-base2")) << "base2.db's focus was not drawn";

  // Minimised and restored: the first Return presses "Далее".
  Capture("xdotool windowminimize --sync " + window_);
  ASSERT_TRUE(PollUntil([&] { return !MainWindowActive(); }, kShortTimeout)) << "the window stayed active";
  Capture("xdotool windowactivate --sync " + window_);
  ASSERT_TRUE(PollUntil([&] { return MainWindowActive(); }, kShortTimeout)) << "the window was not restored";
  EXPECT_TRUE(ForwardFocused("keys-restored")) << "no focus frame after the restore";
  Capture("xdotool key Return");
  EXPECT_TRUE(Playing("base3.db")) << "Return after the restore did nothing";
}

// A movie that reports its own clock (getTimer(), ms since its player started) through fscommands:
// "clock.frame" "N T" from each frame N of `frames` at `fps`, and "clock.interval" "T" each time a
// setInterval of `interval_ms`, started in frame 1, fires; its timeline stops at the last frame.
std::vector<uint8_t> ClockMovie(int fps, int frames, int interval_ms) {
  constexpr std::uint8_t kGetTime = 0x34, kAdd2 = 0x47;
  auto report = [&](Avm1Code& code, const std::string& command, const std::string& prefix) {
    code.PushString("FSCommand:" + command).PushString(prefix).Raw(kGetTime).Raw(kAdd2).GetUrl2();
  };
  SwfMovie movie(kStageWidth, kStageHeight, fps, 8);
  movie.SetBackground({0xF4, 0xF1, 0xE8});
  for (int frame = 1; frame <= frames; ++frame) {
    Avm1Code code(8);
    if (frame == 1) {
      code.PushInt(interval_ms).DefineFunction({}, [&](Avm1Code& body) {
        report(body, "clock.interval", "");
      });
      code.PushInt(2).PushString("setInterval").CallFunction().Pop();
    }
    report(code, "clock.frame", std::to_string(frame) + " ");
    if (frame == frames) code.Stop();
    movie.AddActions(code);
    movie.ShowFrame();
  }
  return movie.Write();
}

TEST_F(PlayerPageTest, EveryScenesClockStartsWithItsFirstFrame) {
  // The scenes one after the other, as the program sets them (the data folder, then the movie): a later
  // scene's setInterval fired at once and its frames ran ahead, the more the longer the page had run.
  struct Scene {
    int fps, frames, interval_ms;
  };
  const Scene kScenes[] = {{4, 6, 2000}, {8, 9, 1000}, {4, 6, 2000}};
  HostProcess host({"--renderer", "canvas"});
  ASSERT_TRUE(host.WaitFor("shown", kStartTimeout)) << host.Output();
  const std::regex report(R"re(fscommand "clock\.(frame|interval)" "(?:(\d+) )?(\d+)")re");
  int n = 0;
  for (const Scene& scene : kScenes) {
    SCOPED_TRACE("scene " + std::to_string(++n));
    const fs::path movie = InSandbox("clock" + std::to_string(n) + ".swf",
                                     ClockMovie(scene.fps, scene.frames, scene.interval_ms));
    host.Send("movie " + sandbox_.dir().string());
    host.Send("movie " + movie.string());
    std::vector<std::pair<int, int>> frames;  // (frame, getTimer())
    std::vector<int> fired;
    ASSERT_TRUE(PollUntil(
        [&] {
          for (;;) {
            const auto line = host.WaitFor("fscommand \"clock.", 10ms);
            if (!line) break;
            std::smatch m;
            if (!std::regex_search(*line, m, report)) continue;
            if (m[1] == "frame")
              frames.emplace_back(std::stoi(m[2]), std::stoi(m[3]));
            else
              fired.push_back(std::stoi(m[3]));
          }
          // A movie that never shows has the player given up before the wait ends.
          return host.Saw("event gone") ||
                 (fired.size() >= 2 && !frames.empty() && frames.back().first == scene.frames);
        },
        kMovieTimeout, 50ms))
        << host.Output();
    ASSERT_FALSE(host.Saw("event gone")) << host.Output();
    std::string seen;
    for (const auto& [frame, t] : frames) seen += std::to_string(frame) + "@" + std::to_string(t) + " ";
    seen += "interval@";
    for (int t : fired) seen += std::to_string(t) + " ";
    SCOPED_TRACE(seen);
    std::printf("scene %d: %s\n", n, seen.c_str());
    ASSERT_EQ(frames.front().first, 1);
    const int start = frames.front().second;
    // The first scene ages the page; it and its first frame carry the emulator's first start.
    if (n == 1) continue;
    // The clock starts with the movie's player, made for this movie: at the first frame it counts a few
    // hundred ms at most on a loaded machine (under 200 on an idle one), never the time of the scenes
    // before.
    EXPECT_LT(start, 1000);
    const double frame_ms = 1000.0 / scene.fps;
    for (const auto& [frame, t] : frames) {
      const double due = start + (frame - 1) * frame_ms;
      // Ahead of the movie's rate is the fault (frames that run together); the first frame itself may come
      // a little after its tick, so the ones after it may seem a little early.
      EXPECT_GE(t, due - std::max(15.0, frame_ms / 4)) << "frame " << frame << " ran ahead";
      EXPECT_LE(t, due + 250 + 0.1 * (t - start)) << "frame " << frame << " late";
    }
    for (int call = 1; call <= 2; ++call) {
      EXPECT_NEAR(fired[static_cast<size_t>(call - 1)] - start, call * scene.interval_ms,
                  0.1 * scene.interval_ms)
          << "call " << call;
    }
  }
}

}  // namespace
}  // namespace kelo
