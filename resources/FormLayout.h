// The stored layout of the main window and of the player it hosts: the values the window and the player
// are built from. Backends read them here and nowhere else.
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

inline constexpr FormLayout kMainFormLayout{
    .caption = u"KELO",
    .borderless = true,
    .maximised = true,
    .colour = {0, 0, 128},  // navy
    .icon = "kelo",
    .player_bounds = {0, 0, 241, 61},
    .design_pixels_per_inch = 120,
};

inline constexpr PlayerSettings kPlayerSettings{
    .wmode = u"Window",
    .playing = true,
    .loop = true,
    .menu = true,
    .quality = u"High",
    .scale = u"ShowAll",
    .device_font = false,
    .embed_movie = false,
    .profile = false,
    .profile_port = 0,
    .seamless_tabbing = true,
    .allow_networking = u"all",
    .allow_full_screen = false,
    .movie = u"",
    .flash_vars = u"",
    .salign = u"",
    .base = u"",
    .allow_script_access = u"",
    .bgcolor = u"",
};

}  // namespace kelo
