// The two movies of the page's tests in Chromium that the demo course has no scene for, written with the
// SWF writer into OUT_DIR:
//   burst.swf  sends twelve fscommands from one frame, then stops: "step" and, every fourth, "mark", with
//              "1 …", "2 …", … as arguments (Cyrillic, quotes and a backslash among them), so their order
//              and text can be checked as they reach the host (fewer of each name than the page lets
//              through in one go); burst.txt lists them, "COMMAND ARGUMENTS" a line (UTF-8)
//   away.swf   asks for three other addresses from its first frame: one in the page's own window (_self),
//              one in a new window (_blank) and a javascript: address, then sends "after" "navigation"
//   clock-4.swf, clock-24.swf  report the movie's own clock (getTimer(), in ms since its player started):
//              "clock.frame" "N T" from frame N (every frame of the 4 fps movie's 9, every sixth of the
//              24 fps movie's 25, so that both stay within the page's fscommand rate), and
//              "clock.interval" "T" each time a setInterval of 2000 ms (4 fps) or 1000 ms (24 fps) started
//              in frame 1 fires; the timeline stops at its last frame, the interval goes on
//   page_fixtures OUT_DIR
#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/swf/SwfWriter.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 400;

void Write(const std::string& path, const kelo::SwfMovie& movie) {
  const std::vector<std::uint8_t> bytes = movie.Write();
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

kelo::SwfMovie Stage() {
  kelo::SwfMovie movie(kWidth, kHeight, 24, 8);
  movie.SetBackground({0xF4, 0xF1, 0xE8});
  movie.AddText({.box = {20, 20, 600, 60}, .text = "KELO", .style = {.size = 32}});
  return movie;
}

// The name and the argument of burst.swf's command `i` (1-based).
std::string BurstCommand(int i) { return i % 4 == 0 ? "mark" : "step"; }
std::string BurstArgument(int i) {
  static const char* const kTexts[] = {"раз",
                                       "два \"в кавычках\"",
                                       "три \\ обратная черта",
                                       "четыре",
                                       "пять",
                                       "шесть",
                                       "семь",
                                       "восемь",
                                       "девять",
                                       "десять",
                                       "одиннадцать",
                                       "двенадцать"};
  return std::to_string(i) + " " + kTexts[i - 1];
}

constexpr std::uint8_t kActionGetTime = 0x34;  // pushes getTimer()

// fscommand(command, prefix + getTimer()): the target of GetURL2 is the argument text.
void ReportClock(kelo::Avm1Code& code, const std::string& command, const std::string& prefix) {
  code.PushString("FSCommand:" + command).PushString(prefix);
  code.Raw(kActionGetTime).Raw(kelo::swf::kActionAdd2).GetUrl2();
}

struct ClockMovie {
  const char* file;
  int fps;
  int frames;
  int reportEvery;  // frames
  int intervalMs;
};

constexpr ClockMovie kClockMovies[] = {
    {"clock-4.swf", 4, 9, 1, 2000},
    {"clock-24.swf", 24, 25, 6, 1000},
};

kelo::SwfMovie Clock(const ClockMovie& c) {
  kelo::SwfMovie movie(kWidth, kHeight, c.fps, 8);
  movie.SetBackground({0xF4, 0xF1, 0xE8});
  movie.AddText({.box = {20, 20, 600, 60}, .text = "KELO", .style = {.size = 32}});
  for (int frame = 1; frame <= c.frames; ++frame) {
    kelo::Avm1Code code;
    if (frame == 1) {
      // setInterval(function () { fscommand("clock.interval", "" + getTimer()); }, intervalMs)
      code.PushInt(c.intervalMs).DefineFunction({}, [](kelo::Avm1Code& body) {
        ReportClock(body, "clock.interval", "");
      });
      code.PushInt(2).PushString("setInterval").CallFunction().Pop();
    }
    if ((frame - 1) % c.reportEvery == 0) ReportClock(code, "clock.frame", std::to_string(frame) + " ");
    if (frame == c.frames) code.Stop();
    movie.AddActions(code);
    movie.ShowFrame();
  }
  return movie;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: page_fixtures OUT_DIR\n");
    return 2;
  }
  const std::string out = argv[1];
  try {
    kelo::SwfMovie burst = Stage();
    kelo::Avm1Code steps;
    std::ofstream list(out + "/burst.txt", std::ios::binary);
    for (int i = 1; i <= 12; ++i) {
      steps.FsCommand(BurstCommand(i), BurstArgument(i));
      list << BurstCommand(i) << ' ' << BurstArgument(i) << '\n';
    }
    steps.Stop();
    burst.AddActions(steps);
    Write(out + "/burst.swf", burst);
    if (!list.flush()) throw std::runtime_error("cannot write " + out + "/burst.txt");

    kelo::SwfMovie away = Stage();
    kelo::Avm1Code leave;
    leave.GetUrl("https://elsewhere.example/self", "_self")
        .GetUrl("https://elsewhere.example/blank", "_blank")
        .GetUrl("javascript:window.keloInjected=1", "")
        .FsCommand("after", "navigation")
        .Stop();
    away.AddActions(leave);
    Write(out + "/away.swf", away);

    for (const ClockMovie& c : kClockMovies) Write(out + "/" + c.file, Clock(c));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "page_fixtures: %s\n", e.what());
    return 1;
  }
  return 0;
}
