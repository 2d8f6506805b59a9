// The scene loader: turns one scene package into the movie file that the player plays.
#pragma once

#include "framework/Regional.h"
#include "framework/Text.h"
#include "scene/Package.h"

namespace kelo {

inline constexpr std::u16string_view kScratchFileName = u"TempCrupt.tmp";
inline constexpr std::u16string_view kTempMovieFileName = u"KELO_Temp.db";
inline constexpr std::u16string_view kNoPackageAccessMessage = u"Нет доступа к базовому файлу!";
inline constexpr std::u16string_view kNoSaveAccessMessage = u"Нет доступа для сохранения файла!";

// What the loader needs from the main window.
class SceneHost {
 public:
  virtual ~SceneHost() = default;
  virtual void SetMovie(const UString& path) = 0;
  virtual void ProcessMessages() = 0;
  // A modal box with the text alone, OK, and the application title as caption.
  virtual void ShowPlain(const UString& text) = 0;
  virtual const RegionalSettings& Regional() = 0;
};

// Loads `file` (a bare name inside data_dir, which ends with a path separator) under its scene key.
// Failures are shown to the user; the result only says whether the player now plays the new movie.
bool SceneLoad(const UString& data_dir, UStringView file, UStringView scene_key, SceneHost& host);

}  // namespace kelo
