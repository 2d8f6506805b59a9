// The demo course: fourteen scenes of our own, one for each package of the scene table, each doing what its
// role asks (the start scene, plain scenes with Next and Back, mini-procedure and pause scenes that show
// "delphivartext", the end-of-procedure and the last scene), sealed as scene packages, with the keys file
// "KELO_keys.ini" beside them. Everything is derived from fixed data: the same program writes the same bytes.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelo {

// What a scene shows and which commands its buttons send.
enum class DemoSceneKind {
  Start,          // title, welcome, the version banner ("versiontext"), "Начать" (NextBtn)
  Plain,          // where the user is in the course, "Назад" (PrevBtn) and "Далее" (NextBtn)
  MiniProcedure,  // a large centred "delphivartext" for the phrases, no course buttons (the phase ends
                  // itself)
  Pause,          // the countdown in a multiline "delphivartext", no course buttons
  ProcedureEnd,   // the procedure is done, the next one opens after 17 hours; "Далее" (NextBtn)
  CourseEnd,      // the course is complete; "Завершить" (NextBtn)
};

struct DemoScene {
  std::u16string_view package;  // a package of the scene table
  DemoSceneKind kind;
  std::string_view heading;  // UTF-8
  std::string_view text;     // UTF-8; the body, or the instruction above the phrase or countdown field
};

// Stage size in pixels: 16:10, so it fills a 1280x800 screen and shows whole (letterboxed) at 1920x1080.
inline constexpr int kDemoStageWidth = 1280;
inline constexpr int kDemoStageHeight = 800;
inline constexpr int kDemoSwfVersion = 8;
// Ruffle redraws every frame; the scenes have one frame and change only through their text fields.
inline constexpr double kDemoFrameRate = 12;

// The scene of every package of the scene table, in the table's order.
std::span<const DemoScene> DemoScenes();

// The demo scene key of a package: printable ASCII (letters, digits, punctuation) of `length` characters,
// with blanks inside it when `withBlanks`; a fixed function of its arguments.
std::string DemoSceneKey(std::string_view package, int length, bool withBlanks);

// The plain movie of a scene (an uncompressed SWF, so its bytes do not depend on the zlib in use).
std::string MakeDemoMovie(const DemoScene& scene);

// A movie sealed into a package: the movie followed by 15 zero filler bytes, every whole 16-byte block of
// that RC6-encrypted under the key text Md5HexDigest(sceneKey), the tail of 0 to 15 bytes stored as is.
std::string SealScenePackage(std::string_view movie, std::string_view sceneKey);

struct DemoCourseFile {
  std::string name;
  std::string bytes;
};

struct DemoCourse {
  std::vector<DemoCourseFile> packages;  // the packages, then "KELO_keys.ini"
  std::vector<DemoCourseFile> movies;    // the plain movie of each package, named NAME.swf (base1.db.swf)
};

DemoCourse BuildDemoCourse();

// Writes the course into `courseDir` and, when given, the plain movies into `moviesDir` (both created when
// missing). Each file is written beside its place under a temporary name, flushed and renamed over it, so a
// failure leaves an existing file as it was. Throws kelo::Error naming the file and the reason.
void WriteDemoCourse(const std::filesystem::path& courseDir,
                     const std::optional<std::filesystem::path>& moviesDir);

}  // namespace kelo
