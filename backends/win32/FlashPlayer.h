// The Shockwave Flash ActiveX control hosted in a window of the Win32 backend: created from its class,
// given the stored settings, activated in place, driven through its dispatch interface (Movie, dispatch
// id 102; SetVariable by name) and listened to through its connection point (FSCommand, dispatch id 150).
#pragma once

#include <guiddef.h>

#include <memory>

#include "backends/win32/Win32Platform.h"
#include "framework/ShockwaveFlash.h"

namespace kelo {

struct PlayerSettings;

// The control's class and its dual interface IShockwaveFlash.
inline constexpr GUID kShockwaveFlashClsid = {
    0xD27CDB6E, 0xAE6D, 0x11CF, {0x96, 0xB8, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr GUID kShockwaveFlashIid = {
    0xD27CDB6C, 0xAE6D, 0x11CF, {0x96, 0xB8, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

inline constexpr long kMovieDispId = 102;
inline constexpr long kFSCommandDispId = 150;

// Creates the control in `parent` at its stored place (the layout's player bounds). Throws kelo::Error
// when it cannot be created, above all when the control is not registered (REGDB_E_CLASSNOTREG).
std::unique_ptr<TShockwaveFlash> CreateFlashPlayer(Win32Platform& platform, Win32Window& parent,
                                                   const PlayerSettings& settings);

}  // namespace kelo
