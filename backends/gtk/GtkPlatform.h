// The GTK 3 desktop backend: the application's window, message loop, timers and message boxes on GTK, and
// the player on WebKitGTK (backends/gtk/WebKitPlayer.h).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "framework/Platform.h"

namespace kelo {

// Choices for tests and measurements; the program uses the defaults.
struct GtkPlatformOptions {
  // The emulator's renderer: "canvas", "webgl" or "wgpu-webgl"; empty: backends/gtk/WebKitPlayer.h's default.
  std::string player_renderer;
  // A folder laid out as an installed player (player.html, player.js, ruffle/); empty: found as usual.
  std::filesystem::path player_files;
  // When set, OpenUrl hands the accepted addresses here instead of to the user's browser.
  std::function<void(const UString& url)> open_url;
  // The program's application id: one instance per session bus, and the name of the reminder's files.
  // Empty (tests' hosts): any number may run, and there is no reminder.
  std::string application_id;
};

// Initialises GTK with the process's command line (GTK takes its own options out of argc/argv) and returns
// the platform. Call once, on the thread that runs the user interface, before anything else of GTK.
// Throws kelo::Error when GTK cannot start (no display).
std::unique_ptr<Platform> CreateGtkPlatform(int& argc, char**& argv);
std::unique_ptr<Platform> CreateGtkPlatform(int& argc, char**& argv, GtkPlatformOptions options);

// Makes this process the one program of its session and of its data folder. False when another one runs:
// in this session it has been brought to the front; elsewhere (another session, no session bus on the
// data folder) the user has been told. The caller then ends with exit code 0.
bool ClaimSingleInstance(Platform& platform);

}  // namespace kelo
