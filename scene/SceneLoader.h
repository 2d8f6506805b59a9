// The scene loader: turns one scene package into the movie file that the player plays.
#pragma once

#include <filesystem>

#include "framework/Log.h"
#include "framework/Ports.h"
#include "framework/Regional.h"
#include "framework/ShockwaveFlash.h"
#include "framework/Text.h"
#include "scene/Package.h"

namespace kelo {

inline constexpr std::u16string_view kScratchFileName = u"TempCrupt.tmp";
inline constexpr std::u16string_view kTempMovieFileName = u"KELO_Temp.db";
inline constexpr std::u16string_view kNoPackageAccessMessage = u"Нет доступа к базовому файлу!";
inline constexpr std::u16string_view kNoSaveAccessMessage = u"Нет доступа для сохранения файла!";

// What the loader works with: the player it points at the movie, the message pump it runs before that,
// the plain message box (Dialogs::ShowPlain) for the two failures, the regional settings whose ANSI code
// page makes the key text, and the log for the causes the messages leave out.
struct SceneLoaderPorts {
  TShockwaveFlash& player;
  MessagePump& pump;
  Dialogs& dialogs;
  const RegionalSettings& regional;
  LogPort& log;
};

// How a load ended.
enum class SceneLoadResult {
  Loaded,           // the player was given the new movie
  NoPackageAccess,  // the package or the scratch file could not be opened ("Нет доступа к базовому файлу!")
  NoSaveAccess,     // the movie could not be made ("Нет доступа для сохранения файла!")
  NotTaken,         // the movie was made, but the player did not take it
  TooLarge,         // the package holds more than a player takes: nothing was decrypted, no message shown
};

// Why a load did not end with Loaded: the failure and the file it concerns (the package, the scratch file
// or the movie file), so that the page shown in place of the scene can name the cause.
struct SceneLoadFailure {
  Status cause;
  std::filesystem::path file;
};

// The largest package the loader decrypts: the largest movie a player takes, and the filler.
inline constexpr int64_t kMaxPackageBytes = kMaxMovieBytes + kPackageFillerBytes;

// Loads `file` (a bare name inside data_dir, which ends with a path separator) under its scene key.
// Failures are shown to the user and their causes logged; the result says how the load ended, and
// `failure`, when given, why it failed. A player that throws on a Movie write is logged and counts as one
// that did not take the movie. A package larger than kMaxPackageBytes is refused before anything is
// decrypted or written: the player is left on the data folder, without a scene.
SceneLoadResult SceneLoad(const UString& data_dir, UStringView file, UStringView scene_key,
                          const SceneLoaderPorts& ports, SceneLoadFailure* failure = nullptr);

}  // namespace kelo
