/*
 * Builds test movies with SwfMovie and Avm1Code: a course-like sample scene, a tone scene with
 * buttons, and two scripted variants of the sample scene. MakeMovingScene and MakeTickingScene
 * start from MakeSampleScene and add one DoAction with their own script, so both refuse versions
 * below 6. Every layout is given in fractions of the stage's width and height. The tone scene's
 * buttons come from one table that both MakeToneScene and ToneSceneButtonBox read, so a test
 * clicks exactly where a button is drawn.
 */
#include "tools/swf/SampleScene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <iterator>
#include <string_view>

#include "framework/Text.h"

namespace kelo {

SwfMovie MakeSampleScene(const SampleSceneOptions& o) {
  // SwfMovie::Encode throws on non-ASCII text below SWF 6, so the Russian texts, o.title among
  // them, are used only from version 6.
  const bool russian = o.version >= 6;
  SwfMovie movie(o.width, o.height, o.frameRate, o.version);
  movie.SetBackground({0xF4, 0xF1, 0xEA});
  const double w = o.width, h = o.height;
  // The title bar is the top 14% of the stage: 84 px at a height of 600.
  movie.AddRectangle({0, 0, w, h * 0.14}, {0x2F, 0x6E, 0xBA});
  movie.AddText(
      {.box = {0, h * 0.03, w, h * 0.09},
       .text = russian ? o.title : "Course step",
       .style = {.size = h * 0.05, .color = {0xFF, 0xFF, 0xFF}, .align = SwfAlign::Center, .bold = true},
       .multiline = false,
       .wordWrap = false});
  // Bound to "delphivartext", so a SetVariable of that name replaces this initial text.
  movie.AddText({.box = {w * 0.08, h * 0.25, w * 0.84, h * 0.40},
                 .text = russian ? "Здесь появится текст" : "Text appears here",
                 .variable = "delphivartext",
                 .style = {.size = h * 0.06, .color = {0x20, 0x20, 0x20}, .align = SwfAlign::Center}});
  // No initial text: only its variable ever fills it. At a height of 600 it starts at y 558.
  movie.AddText({.box = {w * 0.02, h * 0.93, w * 0.5, h * 0.05},
                 .variable = "versiontext",
                 .style = {.size = h * 0.028, .color = {0x60, 0x60, 0x60}},
                 .multiline = false,
                 .wordWrap = false});

  struct ButtonRow {
    const char* russianLabel;
    const char* englishLabel;
    const char* command;
    double x;  // fraction of the width
  };
  // Each button is 0.18 of the width, and the starts lie 0.24 apart, so the last one ends at 0.95,
  // matching the 0.05 left margin.
  static constexpr std::array<ButtonRow, 4> kButtons = {{
      {"Назад", "Back", "PrevBtn", 0.05},
      {"Обновить", "Update", "Update", 0.29},
      {"Выход", "Exit", "Exit", 0.53},
      {"Далее", "Next", "NextBtn", 0.77},
  }};
  for (const auto& b : kButtons) {
    movie.AddButton(
        {.box = {w * b.x, h * 0.78, w * 0.18, h * 0.09},
         .label = russian ? b.russianLabel : b.englishLabel,
         .command = b.command,
         .labelStyle = {
             .size = h * 0.036, .color = {0xFF, 0xFF, 0xFF}, .align = SwfAlign::Center, .bold = true}});
  }
  // Stop holds the timeline on its single frame.
  movie.AddActions(Avm1Code(o.version).Stop());
  return movie;
}

namespace {

struct ToneButton {
  const char* command;
  const char* russianLabel;
  const char* englishLabel;
  double x;  // fraction of the width
};
// At 0.05, 0.41 and 0.77 with a width of 0.18, the middle button is centred (0.41 + 0.09 = 0.5).
constexpr std::array<ToneButton, 3> kToneButtons = {{
    {"PrevBtn", "Назад", "Back", 0.05},
    {"Exit", "Выход", "Exit", 0.41},
    {"NextBtn", "Далее", "Next", 0.77},
}};

}  // namespace

SwfBox ToneSceneButtonBox(std::string_view command, int width, int height) {
  const auto* b = std::find_if(kToneButtons.begin(), kToneButtons.end(),
                               [&](const ToneButton& t) { return t.command == command; });
  if (b == kToneButtons.end()) throw Error("a tone scene has no button for " + std::string(command));
  // At 800 x 600, NextBtn gives {616, 468, 144, 54}.
  return {width * b->x, height * 0.78, width * 0.18, height * 0.09};
}

SwfMovie MakeToneScene(const ToneSceneOptions& o) {
  const bool russian = o.version >= 6;
  SwfMovie movie(o.width, o.height, o.frameRate, o.version);
  movie.SetBackground(o.background);
  const double w = o.width, h = o.height;
  // The heading shows the rounded frequency: 440.4 Hz is named "440".
  const std::string hz = std::to_string(std::lround(o.hz));
  movie.AddText(
      {.box = {0, h * 0.1, w, h * 0.12},
       .text = russian ? "Тон " + hz + " Гц" : "Tone " + hz + " Hz",
       .style = {.size = h * 0.07, .color = {0x20, 0x20, 0x20}, .align = SwfAlign::Center, .bold = true},
       .multiline = false,
       .wordWrap = false});
  for (const ToneButton& b : kToneButtons) {
    movie.AddButton(
        {.box = ToneSceneButtonBox(b.command, o.width, o.height),
         .label = russian ? b.russianLabel : b.englishLabel,
         .command = b.command,
         .labelStyle = {
             .size = h * 0.036, .color = {0xFF, 0xFF, 0xFF}, .align = SwfAlign::Center, .bold = true}});
  }
  const SwfSound sound{.samples = SwfTone(o.hz, o.seconds, o.rate, o.level),
                       .rate = o.rate,
                       .coding = o.coding,
                       .adpcmBits = o.adpcmBits};
  // An event sound is defined once and started in frame 1; a stream is cut into one block per
  // frame, with AddSoundStream adding the frames, so the Stop below lands on the last frame.
  if (o.delivery == SwfSoundDelivery::Event) {
    movie.StartSound(movie.DefineSound(sound));
  } else {
    movie.AddSoundStream(sound);
  }
  movie.AddActions(Avm1Code(o.version).Stop());
  return movie;
}

namespace {

using swf::kActionAdd2;
using swf::kActionModulo;
using swf::kActionSetMember;

// object.method(args...) with integer arguments, its result dropped.
void CallMethod(Avm1Code& code, std::string_view object, std::string_view method,
                std::initializer_list<std::int32_t> args) {
  // Arguments go on in reverse order, then their count, then the object and the method name, so
  // that the AVM1 call pops the first argument first.
  for (auto it = std::rbegin(args); it != std::rend(args); ++it) code.PushInt(*it);
  code.PushInt(static_cast<std::int32_t>(args.size()));
  code.PushString(object).GetVariable().PushString(method).CallMethod().Pop();
}

}  // namespace

MovingSquare MovingSquareOf(const SampleSceneOptions& o) {
  // At 800 x 600: size 48, top 402 and range 752.
  const double size = std::round(o.height * 0.08);
  return {.top = std::round(o.height * 0.67), .size = size, .step = 8, .range = std::round(o.width - size)};
}

SwfMovie MakeMovingScene(const SampleSceneOptions& o) {
  if (o.version < 6) throw Error("the moving scene needs SWF 6 or later");
  SwfMovie movie = MakeSampleScene(o);
  const MovingSquare m = MovingSquareOf(o);
  const auto px = [](double v) { return static_cast<std::int32_t>(v); };
  Avm1Code code(o.version);
  // _root.createEmptyMovieClip("square", 1000), drawn with the drawing API.
  code.PushInt(1000).PushString("square").PushInt(2).PushString("_root").GetVariable();
  code.PushString("createEmptyMovieClip").CallMethod().Pop();
  // The arguments are the colour 0xC03030 and an alpha of 100.
  CallMethod(code, "square", "beginFill", {0xC03030, 100});
  CallMethod(code, "square", "moveTo", {0, 0});
  CallMethod(code, "square", "lineTo", {px(m.size), 0});
  CallMethod(code, "square", "lineTo", {px(m.size), px(m.size)});
  CallMethod(code, "square", "lineTo", {0, px(m.size)});
  CallMethod(code, "square", "lineTo", {0, 0});
  CallMethod(code, "square", "endFill", {});
  // Only _y is set; _x starts at 0.
  code.PushString("square").GetVariable().PushString("_y").PushInt(px(m.top)).Raw(kActionSetMember);
  // square.onEnterFrame = function () { this._x = (this._x + step) % range; }
  code.PushString("square").GetVariable().PushString("onEnterFrame");
  code.DefineFunction({}, [&](Avm1Code& f) {
    f.PushString("this").GetVariable().PushString("_x");
    f.PushString("this").GetVariable().PushString("_x").GetMember();
    // With step 8 and range 752, _x runs 0, 8, …, 744 and then wraps, since 752 % 752 is 0; the
    // right edge is at most 744 + 48 = 792, inside the stage.
    f.PushInt(px(m.step)).Raw(kActionAdd2).PushInt(px(m.range)).Raw(kActionModulo);
    f.Raw(kActionSetMember);
  });
  // The stack holds square, "onEnterFrame" and the function: the function is assigned as the
  // handler.
  code.Raw(kActionSetMember);
  movie.AddActions(code);
  return movie;
}

SwfMovie MakeTickingScene(const SampleSceneOptions& o) {
  if (o.version < 6) throw Error("the ticking scene needs SWF 6 or later");
  SwfMovie movie = MakeSampleScene(o);
  Avm1Code code(o.version);
  // Set to 0 before the interval starts, so the first tick shows 1.
  code.PushString("_root.ticks").PushInt(0).SetVariable();
  // setInterval(function () { _root.delphivartext = "\rНикотин это ЯД " + ++_root.ticks; }, 1000)
  code.PushInt(1000);
  code.DefineFunction({}, [](Avm1Code& f) {
    f.PushString("_root.ticks")
        .PushString("_root.ticks")
        .GetVariable()
        .PushInt(1)
        .Raw(kActionAdd2)
        .SetVariable();
    // Add2 with a string operand concatenates, so a ticks value of 3 gives the text ending in "3".
    f.PushString("_root.delphivartext").PushString("\rНикотин это ЯД ");
    f.PushString("_root.ticks").GetVariable().Raw(kActionAdd2).SetVariable();
  });
  // The interval id that setInterval returns is dropped, so this script never clears the interval.
  code.PushInt(2).PushString("setInterval").CallFunction().Pop();
  movie.AddActions(code);
  return movie;
}

}  // namespace kelo
