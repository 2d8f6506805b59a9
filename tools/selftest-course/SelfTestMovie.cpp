#include "tools/selftest-course/SelfTestMovie.h"

#include <string>

namespace kelo {

SwfMovie MakeSelfTestMovie() {
  constexpr int kWidth = 800, kHeight = 500, kVersion = 8;
  SwfMovie movie(kWidth, kHeight, 12, kVersion);
  movie.SetBackground({0x00, 0x00, 0x80});
  const SwfTextStyle heading{
      .size = 36, .color = {0xFF, 0xFF, 0xFF}, .align = SwfAlign::Center, .bold = true};
  const SwfTextStyle body{.size = 22, .color = {0xFF, 0xFF, 0xFF}, .align = SwfAlign::Center};
  movie.AddText({.box = {40, 150, 720, 60}, .text = "KELO: самопроверка", .style = heading});
  movie.AddText({.box = {40, 230, 720, 120},
                 .text = "Проверяется показ сцен курса. Окно закроется само.",
                 .style = body});
  // The echoed value, on screen too, for whoever watches.
  movie.AddText({.box = {40, 380, 720, 40}, .variable = std::string(kSelfTestVariable), .style = body});

  // A tenth of a second of a quiet tone: the movie is one that may sound.
  const std::uint16_t tone = movie.DefineSound({.samples = SwfTone(440, 0.1, 22050, 0.05), .rate = 22050});
  movie.StartSound(tone);

  // setInterval(function () { fscommand(kSelfTestEchoCommand, _root.<variable>); }, interval)
  Avm1Code code(kVersion);
  code.PushString("_root." + std::string(kSelfTestVariable)).PushString("").SetVariable();
  code.PushInt(kSelfTestEchoIntervalMs);
  code.DefineFunction({}, [](Avm1Code& f) {
    f.PushString("FSCommand:" + std::string(kSelfTestEchoCommand));
    f.PushString("_root." + std::string(kSelfTestVariable)).GetVariable();
    f.GetUrl2();
  });
  code.PushInt(2).PushString("setInterval").CallFunction().Pop();
  movie.AddActions(code);
  movie.ShowFrame();
  return movie;
}

}  // namespace kelo
