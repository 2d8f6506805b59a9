// What a window and its player are built from: the types of a form's stored layout and of the player
// control's stored settings. The values of the program's own form are in resources/FormLayout.h.
#pragma once

#include <cstdint>
#include <string_view>

namespace kelo {

struct Rgb {
  uint8_t red = 0, green = 0, blue = 0;
};

struct ControlBounds {
  int left = 0, top = 0, width = 0, height = 0;
};

struct FormLayout {
  std::u16string_view caption;
  bool borderless;  // no frame, no title bar, no system menu
  bool maximised;
  Rgb colour;
  // The icon's base name: <name>.png of the icon theme (Linux, drawn in backends/gtk/icons/<name>.svg).
  std::string_view icon;
  // Where the player sits before start-up aligns it to the client area, at the design resolution.
  ControlBounds player_bounds;
  int design_pixels_per_inch;
};

// The player control's stored settings.
struct PlayerSettings {
  std::u16string_view wmode;
  bool playing;
  bool loop;
  bool menu;  // the player's context menu is shown
  std::u16string_view quality;
  std::u16string_view scale;
  bool device_font;
  bool embed_movie;
  bool profile;
  int profile_port;
  bool seamless_tabbing;
  std::u16string_view allow_networking;
  bool allow_full_screen;
  std::u16string_view movie;
  std::u16string_view flash_vars;
  std::u16string_view salign;
  std::u16string_view base;
  std::u16string_view allow_script_access;
  std::u16string_view bgcolor;  // empty: the movie's own background
};

}  // namespace kelo
