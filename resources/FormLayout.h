// The stored layout of the main window and of the player it hosts: the values the window and the player
// are built from (their types are the framework's, framework/Layout.h). Nothing else holds these values.
#pragma once

#include "framework/Layout.h"

namespace kelo {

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
