#include "tools/swf/SampleScene.h"

#include <array>

namespace kelo {

SwfMovie MakeSampleScene(const SampleSceneOptions& o) {
  const bool russian = o.version >= 6;
  SwfMovie movie(o.width, o.height, o.frameRate, o.version);
  movie.SetBackground({0xF4, 0xF1, 0xEA});
  const double w = o.width, h = o.height;
  movie.AddRectangle({0, 0, w, h * 0.14}, {0x2F, 0x6E, 0xBA});
  movie.AddText(
      {.box = {0, h * 0.03, w, h * 0.09},
       .text = russian ? o.title : "Course step",
       .style = {.size = h * 0.05, .color = {0xFF, 0xFF, 0xFF}, .align = SwfAlign::Center, .bold = true},
       .multiline = false,
       .wordWrap = false});
  movie.AddText({.box = {w * 0.08, h * 0.25, w * 0.84, h * 0.40},
                 .text = russian ? "Здесь появится текст" : "Text appears here",
                 .variable = "delphivartext",
                 .style = {.size = h * 0.06, .color = {0x20, 0x20, 0x20}, .align = SwfAlign::Center}});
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
  movie.AddActions(Avm1Code(o.version).Stop());
  return movie;
}

}  // namespace kelo
