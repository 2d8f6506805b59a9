// End-to-end tests of the GTK window and the WebKit player: a virtual X server with openbox, the test host
// (kelo-gui-host) driven through its standard input, and the desktop inspected with xprop, xdotool and
// screenshots (saved under the build tree's screenshots/ folder).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/gui/Desktop.h"
#include "tests/gui/DesktopTest.h"
#include "tests/gui/HostProcess.h"
#include "tools/swf/SwfWriter.h"
#include "webplayer/PlayerAssets.h"

namespace kelo {
namespace {

using namespace kelo::test;
using kelo::test::Rgb;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr Rgb kNavy{0, 0, 128};
constexpr Rgb kSceneA{200, 40, 40};
constexpr Rgb kSceneB{40, 160, 40};
constexpr Rgb kSceneC{230, 200, 40};

constexpr SwfBox kTextBox{40, 200, 720, 120};
constexpr SwfBox kButtonBox{560, 470, 200, 80};
constexpr const char* kButtonArgs = "arg \"1\" аргумент";

std::vector<uint8_t> SceneMovie(Rgb background) {
  SwfMovie movie(kStageWidth, kStageHeight, 24, 8);
  movie.SetBackground({static_cast<uint8_t>(background.r), static_cast<uint8_t>(background.g),
                       static_cast<uint8_t>(background.b)});
  movie.AddText(
      {.box = kTextBox, .variable = "delphivartext", .style = {.size = 40, .align = SwfAlign::Center}});
  movie.AddButton({.box = kButtonBox, .label = "Далее", .command = "NextBtn", .args = kButtonArgs});
  movie.AddActions(Avm1Code(8).Stop());
  return movie.Write(SwfCompression::Zlib);
}

// A movie that asks to go elsewhere in every way it can, then reports. One request a frame at 4 frames a
// second: WebKit drops a navigation that another one started before it was decided.
std::vector<uint8_t> NavigatingMovie() {
  SwfMovie movie(kStageWidth, kStageHeight, 4, 8);
  movie.SetBackground({0x40, 0x40, 0x40});
  // The page's own navigation comes last, as a later one would cancel it.
  const std::pair<const char*, const char*> kRequests[] = {
      {"file:///etc/passwd", ""},
      {"javascript:document.title='taken'", ""},
      {"kelo-player://app/player.html", ""},
      {"about:blank", "_blank"},
      {"https://example.org/new-window", "_blank"},
      {"http://example.org/same-page", ""},
  };
  for (const auto& [url, target] : kRequests) {
    movie.AddActions(Avm1Code(8).GetUrl(url, target));
    movie.ShowFrame();
  }
  movie.ShowFrame();
  movie.AddActions(Avm1Code(8).FsCommand("NavDone").Stop());
  return movie.Write();
}

// A movie that asks for `burst` new windows in its first frame, then reports.
std::vector<uint8_t> UrlBurstMovie(int burst) {
  SwfMovie movie(kStageWidth, kStageHeight, 4, 8);
  movie.SetBackground({0x40, 0x40, 0x40});
  Avm1Code first(8);
  for (int i = 0; i < burst; ++i) first.GetUrl("https://example.org/burst/" + std::to_string(i), "_blank");
  movie.AddActions(first.FsCommand("UrlsDone").Stop());
  return movie.Write();
}

class GuiTest : public DesktopTest {
 protected:
  static void SetUpTestSuite() {
    StartDesktop(MissingTools({"Xvfb", "openbox", "xdotool", "xprop", "import"}));
  }

  // Starts the host and waits until its window is on screen; the window's X id.
  std::string StartHost(HostProcess& host) {
    if (!host.WaitFor(" shown", kStartTimeout)) return {};
    return WaitForWindow("KELO", kShortTimeout).value_or("");
  }

  // Sets a movie and waits until its first frame has been painted.
  bool ShowMovie(HostProcess& host, const fs::path& path) {
    host.Send("movie " + path.string());
    return host.WaitFor("event shown", kMovieTimeout).has_value();
  }

  // Polls screenshots until the pixel at (x, y) is near `colour`.
  bool PixelBecomes(int x, int y, Rgb colour, const std::string& name) {
    return PollUntil([&] { return Near(Screenshot(name).At(x, y), colour); }, kShortTimeout, 200ms);
  }
};

TEST_F(GuiTest, WindowIsBorderlessMaximisedOnTopNavyTitledAndRefusesAltF4) {
  HostProcess host;
  const std::string id = StartHost(host);
  ASSERT_FALSE(id.empty()) << host.Output();
  // The window manager settles the state asynchronously after mapping.
  std::string state;
  PollUntil(
      [&] {
        state = Capture("xprop -id " + id + " _NET_WM_STATE");
        return state.find("_NET_WM_STATE_ABOVE") != std::string::npos &&
               state.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos &&
               state.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos;
      },
      kShortTimeout);
  EXPECT_NE(state.find("_NET_WM_STATE_MAXIMIZED_VERT"), std::string::npos) << state;
  EXPECT_NE(state.find("_NET_WM_STATE_MAXIMIZED_HORZ"), std::string::npos) << state;
  EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
  // No decorations: Motif hints with decorations off, and no frame around the window.
  EXPECT_NE(Capture("xprop -id " + id + " _MOTIF_WM_HINTS").find("= 0x2, 0x0, 0x0"), std::string::npos);
  EXPECT_NE(Capture("xprop -id " + id + " _NET_FRAME_EXTENTS").find("= 0, 0, 0, 0"), std::string::npos);
  EXPECT_NE(Capture("xprop -id " + id + " _NET_WM_NAME").find("\"KELO\""), std::string::npos);
  const std::string geometry = Capture("xdotool getwindowgeometry " + id);
  EXPECT_NE(geometry.find(std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight)),
            std::string::npos)
      << geometry;
  // With no movie the player shows the window's colour everywhere.
  EXPECT_TRUE(PixelBecomes(kScreenWidth / 2, kScreenHeight / 2, kNavy, "window-navy"));
  Screenshot navy("window-navy");
  EXPECT_PRED2(Near, navy.At(5, 5), kNavy);
  EXPECT_PRED2(Near, navy.At(kScreenWidth - 5, kScreenHeight - 5), kNavy);

  // Alt+F4 asks the form, which refuses: the window stays.
  Capture("xdotool windowactivate --sync " + id + " key alt+F4");
  EXPECT_TRUE(host.WaitFor("close-requested", kShortTimeout)) << host.Output();
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(Capture("xdotool search --onlyvisible --name '^KELO$'").empty());
  EXPECT_FALSE(host.Exit(0ms).has_value());

  // Once the form permits it, the same request ends the program.
  host.Send("allow-close");
  Capture("xdotool windowactivate --sync " + id + " key alt+F4");
  EXPECT_TRUE(host.WaitFor("close-requested", kShortTimeout));
  EXPECT_EQ(host.Exit(kShortTimeout), 0);
}

TEST_F(GuiTest, SceneShowsVariablesAndItsButtonSendsTheCommand) {
  const fs::path movie = InSandbox("KELO_Temp.db", SceneMovie(kSceneA));
  HostProcess host;
  ASSERT_FALSE(StartHost(host).empty()) << host.Output();
  // A value set before the movie is ready is kept until it is.
  host.Send("movie " + movie.string());
  host.Send("setvar delphivartext early");
  ASSERT_TRUE(host.WaitFor("event shown", kMovieTimeout)) << host.Output();
  EXPECT_TRUE(PixelBecomes(3, 3, kSceneA, "scene-a"));

  const ScreenPoint text = StageToScreen(kTextBox.x, kTextBox.y);
  const ScreenPoint text_end = StageToScreen(kTextBox.x + kTextBox.width, kTextBox.y + kTextBox.height);
  const Screenshot before("scene-a-before-variable");
  ASSERT_TRUE(before.ok());
  host.Send("setvar delphivartext \\rНикотин это ЯД");
  EXPECT_TRUE(PollUntil(
      [&] {
        return Screenshot("scene-a-variable")
                   .Differences(before, text.x, text.y, text_end.x - text.x, text_end.y - text.y) > 200;
      },
      kShortTimeout, 200ms))
      << "the text field did not change";

  const ScreenPoint button =
      StageToScreen(kButtonBox.x + kButtonBox.width / 2, kButtonBox.y + kButtonBox.height / 2);
  Capture("xdotool mousemove " + std::to_string(button.x) + " " + std::to_string(button.y) + " click 1");
  const auto command = host.WaitFor("fscommand", kShortTimeout);
  ASSERT_TRUE(command) << host.Output();
  EXPECT_NE(command->find("fscommand \"NextBtn\" \"arg \\\"1\\\" аргумент\""), std::string::npos) << *command;
  EXPECT_FALSE(host.Saw("kelo.bridge.ready")) << "the bridge's own command reached the program";
}

TEST_F(GuiTest, MoviesReplaceEachOtherReloadFromDiskAndTheDataFolderBlanks) {
  const fs::path a = InSandbox("a.swf", SceneMovie(kSceneA));
  const fs::path b = InSandbox("b.swf", SceneMovie(kSceneB));
  HostProcess host;
  ASSERT_FALSE(StartHost(host).empty()) << host.Output();
  ASSERT_TRUE(ShowMovie(host, a)) << host.Output();
  EXPECT_TRUE(PixelBecomes(3, 3, kSceneA, "movie-a"));
  ASSERT_TRUE(ShowMovie(host, b)) << host.Output();
  EXPECT_TRUE(PixelBecomes(3, 3, kSceneB, "movie-b"));
  // The same path, rewritten while the player shows it, plays the new content.
  WriteFile(b, SceneMovie(kSceneC));
  ASSERT_TRUE(ShowMovie(host, b)) << host.Output();
  EXPECT_TRUE(PixelBecomes(3, 3, kSceneC, "movie-b-rewritten"));
  // A folder names no movie: the player is empty, showing the window's colour.
  host.Send("movie " + sandbox_.dir().string());
  EXPECT_TRUE(PixelBecomes(3, 3, kNavy, "movie-blank"));
  // Setting a variable with no movie is dropped silently.
  host.Send("setvar delphivartext x");
  host.Send("eval 'still here'");
  EXPECT_TRUE(host.WaitFor("eval \"still here\"", kShortTimeout));
  EXPECT_FALSE(host.Saw("error"));
  // A movie replaced while the emulator still fetches it (two scene loads in quick succession) leaves
  // the second one on screen, not the emulator's error panel.
  host.Send("movie " + a.string());
  host.Send("movie " + b.string());
  EXPECT_TRUE(PixelBecomes(3, 3, kSceneC, "movie-replaced-while-loading"));
  EXPECT_FALSE(host.Saw("error"));
}

TEST_F(GuiTest, AMovieFileThatCannotBeReadLeavesThePlayerEmptyAndTheProgramGoesOn) {
  const fs::path a = InSandbox("a.swf", SceneMovie(kSceneA));
  const fs::path movie = sandbox_ / "KELO_Temp.db";
  HostProcess host;
  ASSERT_FALSE(StartHost(host).empty()) << host.Output();
  // A file larger than any movie (a sparse one, taking no room on the disk) is refused unread.
  ASSERT_TRUE(ShowMovie(host, a)) << host.Output();
  WriteFile(movie, {'F', 'W', 'S', 8});
  fs::resize_file(movie, std::uintmax_t{257} << 20);
  host.Send("movie " + movie.string());
  EXPECT_TRUE(host.WaitFor("event refused \"the file is larger than 256 MiB\"", kShortTimeout))
      << host.Output();
  EXPECT_TRUE(host.WaitFor("movie-set", kShortTimeout)) << host.Output();
  EXPECT_TRUE(PixelBecomes(3, 3, kNavy, "too-large-movie"));

  // A file that ends before the size the system gives for it (as the superuser runs the tests, a file
  // without read permission would still be read): reading it fails.
  const fs::path short_file = "/sys/devices/system/cpu/online";
  std::error_code ec;
  if (fs::file_size(short_file, ec) <= 64) GTEST_SKIP() << short_file << " does not claim a larger size";
  fs::remove(movie);
  fs::create_symlink(short_file, movie);
  ASSERT_TRUE(ShowMovie(host, a)) << host.Output();
  host.Send("movie " + movie.string());
  EXPECT_TRUE(host.WaitFor("event refused", kShortTimeout)) << host.Output();
  EXPECT_TRUE(host.WaitFor("movie-set", kShortTimeout)) << host.Output();
  EXPECT_TRUE(PixelBecomes(3, 3, kNavy, "unreadable-movie"));
}

TEST_F(GuiTest, PageRefusesToNavigateAndHandsWebAddressesToTheBrowser) {
  const fs::path movie = InSandbox("nav.swf", NavigatingMovie());
  HostProcess host;
  ASSERT_FALSE(StartHost(host).empty()) << host.Output();
  host.Send("movie " + movie.string());
  ASSERT_TRUE(host.WaitFor("fscommand \"NavDone\"", kMovieTimeout)) << host.Output();
  for (const char* url : {"https://example.org/new-window", "http://example.org/same-page"}) {
    EXPECT_TRUE(PollUntil([&] { return host.Saw(std::string("open-url \"") + url + "\""); }, kShortTimeout))
        << url << "\n"
        << host.Output();
  }
  host.Send("eval location.href + ' ' + document.title");
  const auto page = host.WaitFor("eval ", kShortTimeout);
  ASSERT_TRUE(page) << host.Output();
  EXPECT_NE(page->find("\"kelo-player://app/player.html KELO\""), std::string::npos) << *page;
  const std::string out = host.Output();
  EXPECT_EQ(out.find("open-url \"file:"), std::string::npos) << out;
  EXPECT_EQ(out.find("open-url \"javascript:"), std::string::npos) << out;
  EXPECT_EQ(out.find("open-url \"about:"), std::string::npos) << out;
  EXPECT_NE(out.find("navigation-refused \"kelo-player://app/player.html\""), std::string::npos) << out;
}

TEST_F(GuiTest, AMovieAskingForHundredsOfWebAddressesStartsAFewBrowsers) {
  // The desktop's browser for https addresses is a script that notes each address it is started with.
  const fs::path log = sandbox_ / "browser.log";
  const fs::path browser = sandbox_ / "browser.sh";
  {
    std::ofstream script(browser);
    script << "#!/bin/sh\necho \"$1\" >> '" << log.string() << "'\n";
  }
  fs::permissions(browser, fs::perms::owner_all);
  fs::create_directories(sandbox_ / "share/applications");
  fs::create_directories(sandbox_ / "config");
  {
    std::ofstream entry(sandbox_ / "share/applications/kelo-test-browser.desktop");
    entry << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << browser.string()
          << " %u\nMimeType=x-scheme-handler/https;\n";
    std::ofstream defaults(sandbox_ / "config/mimeapps.list");
    defaults << "[Default Applications]\nx-scheme-handler/https=kelo-test-browser.desktop\n";
  }
  const fs::path movie = InSandbox("burst.swf", UrlBurstMovie(300));
  HostProcess host({"--real-browser"}, {"XDG_DATA_HOME=" + (sandbox_ / "share").string(),
                                        "XDG_DATA_DIRS=" + (sandbox_ / "share").string(),
                                        "XDG_CONFIG_HOME=" + (sandbox_ / "config").string()});
  ASSERT_FALSE(StartHost(host).empty()) << host.Output();
  const auto burst_start = std::chrono::steady_clock::now();
  host.Send("movie " + movie.string());
  ASSERT_TRUE(host.WaitFor("fscommand \"UrlsDone\"", kMovieTimeout)) << host.Output();
  // The burst may take more than a second on a loaded machine: three addresses a second pass.
  const auto burst_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - burst_start)
          .count();
  const long allowed = 3 * (burst_seconds + 1);
  // The first three of the burst; the rest were dropped.
  std::string opened;
  auto read_log = [&] {
    std::ifstream in(log);
    opened.assign(std::istreambuf_iterator<char>(in), {});
    return std::count(opened.begin(), opened.end(), '\n');
  };
  EXPECT_TRUE(PollUntil([&] { return read_log() >= 3; }, kShortTimeout)) << opened;
  // The browsers start in the background: the page still answers at once.
  host.Send("eval 'answers'");
  EXPECT_TRUE(host.WaitFor("eval \"answers\"", kShortTimeout));
  EXPECT_GE(read_log(), 3) << opened;
  EXPECT_LE(read_log(), allowed) << opened;
  for (std::string_view url : {"burst/0\n", "burst/1\n", "burst/2\n"})
    EXPECT_NE(opened.find(url), std::string::npos) << url << " not opened:\n" << opened;
}

TEST_F(GuiTest, MissingOrIncompleteEmulatorMakesCreatePlayerThrow) {
  const fs::path ruffle = fs::path(KELO_SOURCE_DIR) / "webplayer/page/node_modules/@ruffle-rs/ruffle";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const Case kCases[] = {
      {"no emulator", [](const fs::path&) {}},
      {"loader only",
       [&](const fs::path& dir) {
         fs::create_directories(dir / "ruffle");
         fs::copy_file(ruffle / "ruffle.js", dir / "ruffle" / "ruffle.js");
       }},
      {"a WebAssembly module missing",
       [&](const fs::path& dir) {
         fs::copy(ruffle, dir / "ruffle");
         for (const auto& e : fs::directory_iterator(dir / "ruffle")) {
           if (e.path().extension() == ".wasm") {
             fs::remove(e.path());
             break;
           }
         }
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = sandbox_ / c.name;
    fs::create_directories(dir);
    for (std::string_view page : PlayerPageFiles()) {
      fs::copy_file(fs::path(KELO_SOURCE_DIR) / "webplayer/page" / page, dir / page);
    }
    c.make(dir);
    HostProcess host({"--player-files", dir.string()});
    EXPECT_TRUE(host.WaitFor("player-error", kStartTimeout)) << host.Output();
    EXPECT_EQ(host.Exit(kShortTimeout), 3);
  }
}

TEST_F(GuiTest, PlayerComesBackAfterItsWebProcessEnds) {
  const fs::path movie = InSandbox("a.swf", SceneMovie(kSceneA));
  HostProcess host;
  ASSERT_FALSE(StartHost(host).empty()) << host.Output();
  ASSERT_TRUE(ShowMovie(host, movie)) << host.Output();
  host.Send("setvar delphivartext \\rНикотин это ЯД");
  // The page runs the calls in order: once this one is answered the variable has been set.
  host.Send("eval 'set'");
  ASSERT_TRUE(host.WaitFor("eval \"set\"", kShortTimeout));
  host.Send("kill-web-process");
  EXPECT_TRUE(host.WaitFor("event restarted", kShortTimeout)) << host.Output();
  EXPECT_TRUE(host.WaitFor("event shown", kMovieTimeout)) << host.Output();
  EXPECT_TRUE(PixelBecomes(3, 3, kSceneA, "restarted"));
  // The variables set before are set again: the text field is not empty.
  const ScreenPoint text = StageToScreen(kTextBox.x, kTextBox.y);
  const ScreenPoint text_end = StageToScreen(kTextBox.x + kTextBox.width, kTextBox.y + kTextBox.height);
  EXPECT_TRUE(PollUntil(
      [&] {
        const Screenshot s("restarted-variable");
        for (int y = text.y; y < text_end.y; y += 2) {
          for (int x = text.x; x < text_end.x; x += 2) {
            if (!Near(s.At(x, y), kSceneA)) return true;
          }
        }
        return false;
      },
      kShortTimeout, 300ms));
}

TEST_F(GuiTest, APlayerWhoseWebProcessKeepsEndingIsGivenUpAndSaysSoOnce) {
  const fs::path movie = InSandbox("a.swf", SceneMovie(kSceneA));
  HostProcess host;
  const std::string main_id = StartHost(host);
  ASSERT_FALSE(main_id.empty()) << host.Output();
  ASSERT_TRUE(ShowMovie(host, movie)) << host.Output();
  for (int i = 0; i < 3; ++i) {
    host.Send("kill-web-process");
    ASSERT_TRUE(host.WaitFor("event ready", kStartTimeout)) << i << "\n" << host.Output();
  }
  host.Send("kill-web-process");
  ASSERT_TRUE(host.WaitFor("event gone", kShortTimeout)) << host.Output();
  EXPECT_TRUE(host.WaitFor("player-gone \"Проигрыватель Flash несколько раз подряд завершился с ошибкой.\"",
                           kShortTimeout))
      << host.Output();
  // The program has been told once; what it asks of the player later is dropped without an error.
  host.Send("movie " + movie.string());
  host.Send("setvar delphivartext x");
  EXPECT_TRUE(host.WaitFor("setvar-done", kShortTimeout)) << host.Output();
  // The program goes on.
  host.Send("minimise");
  EXPECT_TRUE(PollUntil(
      [&] {
        return Capture("xprop -id " + main_id + " _NET_WM_STATE").find("_NET_WM_STATE_HIDDEN") !=
               std::string::npos;
      },
      kShortTimeout));
}

TEST_F(GuiTest, MessageBoxStaysAboveTheWindowAndTimersTickMeanwhile) {
  HostProcess host;
  const std::string main_id = StartHost(host);
  ASSERT_FALSE(main_id.empty()) << host.Output();
  host.Send("timer 100");
  host.Send("box error KELO|Ошибка доступа");
  const std::optional<std::string> box = WaitForWindow("KELO", kShortTimeout, main_id);
  ASSERT_TRUE(box) << host.Output();
  // Above the stay-on-top window in the stacking order, and kept above itself.
  EXPECT_TRUE(PollUntil(
      [&] {
        const std::string stacking = Capture("xprop -root _NET_CLIENT_LIST_STACKING");
        char hex_main[32], hex_box[32];
        std::snprintf(hex_main, sizeof hex_main, "0x%lx", std::stoul(main_id));
        std::snprintf(hex_box, sizeof hex_box, "0x%lx", std::stoul(*box));
        const size_t m = stacking.find(hex_main), d = stacking.find(hex_box);
        return m != std::string::npos && d != std::string::npos && d > m;
      },
      kShortTimeout));
  EXPECT_NE(Capture("xprop -id " + *box + " _NET_WM_STATE").find("_NET_WM_STATE_ABOVE"), std::string::npos);
  Screenshot("message-box");
  const auto ticked = host.WaitFor("tick 3", kShortTimeout);
  EXPECT_TRUE(ticked) << "no timer ticks while the box is open";
  EXPECT_FALSE(host.Saw("box closed"));
  Capture("xdotool windowactivate --sync " + *box + " key Return");
  EXPECT_TRUE(host.WaitFor("box closed", kShortTimeout)) << host.Output();
}

// The notice in place of a scene: plain HTML of the page's own, on the window's colour, with a Закрыть
// button that has the keyboard and raises the close request; the next movie replaces it.
TEST_F(GuiTest, ANoticeIsShownInPlaceOfTheSceneAndItsCloseButtonAsksToClose) {
  HostProcess host;
  const std::string window = StartHost(host);
  ASSERT_FALSE(window.empty()) << host.Output();
  ASSERT_TRUE(host.WaitFor("event ready", kStartTimeout)) << host.Output();
  // The start-up look from the first paint: the program's name and "загрузка…".
  host.Send(
      "eval document.getElementById('notice-loading').hidden + ' ' + "
      "document.getElementById('notice').hidden");
  EXPECT_TRUE(host.WaitFor("eval \"false false\"", kShortTimeout)) << host.Output();
  host.Send("notice Нет сцены base2.db|Переустановите курс командой kelo-install-course.\\nПапка: /tmp|c");
  ASSERT_TRUE(host.WaitFor("event notice", kShortTimeout)) << host.Output();
  // Readable as text: the heading, the details, the button, each in its own element.
  host.Send("eval document.getElementById('notice').innerText");
  const auto text = host.WaitFor("eval ", kShortTimeout);
  ASSERT_TRUE(text) << host.Output();
  for (const char* part : {"KELO", "Нет сцены base2.db", "kelo-install-course", "Закрыть"})
    EXPECT_NE(text->find(part), std::string::npos) << part << " in " << *text;
  EXPECT_EQ(text->find("загрузка"), std::string::npos) << *text;
  host.Send("eval document.activeElement.id");
  EXPECT_TRUE(host.WaitFor("eval \"notice-close\"", kShortTimeout)) << host.Output();
  // Enter presses the focused button: the program is asked to close.
  Capture("xdotool windowactivate --sync " + window + " key Return");
  EXPECT_TRUE(host.WaitFor("close-request", kShortTimeout)) << host.Output();
  // A movie replaces the notice.
  const fs::path movie = InSandbox("a.swf", SceneMovie(kSceneA));
  ASSERT_TRUE(ShowMovie(host, movie)) << host.Output();
  EXPECT_TRUE(PixelBecomes(3, 3, kSceneA, "notice-replaced"));
  host.Send("eval document.getElementById('notice').hidden");
  EXPECT_TRUE(host.WaitFor("eval \"true\"", kShortTimeout)) << host.Output();
}

// What the program writes into the scene's text is mirrored into the page's polite live region, and the
// movie has the keyboard from its first frame: Enter presses its first button without a click or a Tab.
TEST_F(GuiTest, TheSceneTextIsMirroredForScreenReadersAndEnterPressesTheFirstButton) {
  const fs::path movie = InSandbox("a.swf", SceneMovie(kSceneA));
  HostProcess host;
  const std::string window = StartHost(host);
  ASSERT_FALSE(window.empty()) << host.Output();
  ASSERT_TRUE(ShowMovie(host, movie)) << host.Output();
  host.Send("setvar delphivartext \\rНикотин это ЯД");
  host.Send("eval document.getElementById('live').getAttribute('aria-live')");
  EXPECT_TRUE(host.WaitFor("eval \"polite\"", kShortTimeout)) << host.Output();
  EXPECT_TRUE(PollUntil(
      [&] {
        host.Send("eval 'live:' + document.getElementById('live').textContent");
        const auto line = host.WaitFor("eval \"live:", kShortTimeout);
        return line && line->find("Никотин это ЯД") != std::string::npos;
      },
      kShortTimeout, std::chrono::milliseconds(200)))
      << host.Output();
  Capture("xdotool windowactivate --sync " + window + " key Return");
  EXPECT_TRUE(host.WaitFor("fscommand \"NextBtn\"", kShortTimeout)) << host.Output();
}

}  // namespace
}  // namespace kelo
