// The demo course: fourteen scenes of our own, one for each package of the scene table, each doing what its
// role asks (the start scene, plain scenes with Next and Back, mini-procedure and pause scenes that show
// "delphivartext", the end-of-procedure and the last scene), sealed as scene packages, with the keys file
// "KELO_keys.ini" beside them. Every scene speaks a short line (made by a speech synthesizer at build time)
// and the mini-procedures play a quiet tone under their phrases, so a user can check the speakers. Everything
// is derived from fixed data: the same program and the same synthesizer write the same bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelo {

// What a scene shows and which commands its buttons send.
enum class DemoSceneKind {
  Start,          // title, welcome, the version banner ("versiontext"), "Начать" (NextBtn)
  Opening,        // the course's first scene: "Далее" (NextBtn) only, as the program ignores PrevBtn there
  Plain,          // where the user is in the course, "Назад" (PrevBtn) and "Далее" (NextBtn)
  MiniProcedure,  // a large centred "delphivartext" for the phrases, no course buttons (the phase ends
                  // itself)
  Pause,          // the countdown in a multiline "delphivartext", no course buttons
  ProcedureEnd,   // the procedure is done, the next one opens after 17 hours; "Далее" (NextBtn) and no
                  // "Выход", which would throw the finished procedure away
  CourseEnd,      // the course is complete; "Завершить" (NextBtn)
};

struct DemoScene {
  std::u16string_view package;  // a package of the scene table
  DemoSceneKind kind;
  std::string_view heading;  // UTF-8
  std::string_view text;     // UTF-8; the body, or the instruction above the phrase or countdown field
  std::string_view spoken;   // UTF-8; the line the scene speaks when it starts
};

// A spoken line: 16-bit mono samples at kDemoVoiceRate.
inline constexpr int kDemoVoiceRate = 22050;
using DemoVoice = std::function<std::vector<std::int16_t>(std::string_view text)>;

// The voice of the course: the speech synthesizer `program` (espeak-ng) speaking Russian, run once per line
// and read from its standard output. Throws kelo::Error naming the program when it cannot be run or fails.
DemoVoice EspeakVoice(std::string program);

// The quiet tone under a mini-procedure: one second at kDemoToneHz, a whole number of periods, so that it
// loops without a seam; kDemoToneLevel of full scale.
inline constexpr double kDemoToneHz = 220;
inline constexpr double kDemoToneLevel = 0.08;
std::vector<std::int16_t> DemoTone();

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

// The plain movie of a scene (an uncompressed SWF, so its bytes do not depend on the zlib in use), speaking
// `speech` (silent when empty). Its buttons are reached with Tab from the one that moves on ("Начать",
// "Далее", "Завершить"), which has the focus when the scene starts, so Enter moves on.
std::string MakeDemoMovie(const DemoScene& scene, std::span<const std::int16_t> speech = {});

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

DemoCourse BuildDemoCourse(const DemoVoice& voice);

// Writes the course into `courseDir` and, when given, the plain movies into `moviesDir` (both created when
// missing). Each file is written beside its place under a temporary name, flushed and renamed over it, so a
// failure leaves an existing file as it was. Throws kelo::Error naming the file and the reason.
void WriteDemoCourse(const std::filesystem::path& courseDir,
                     const std::optional<std::filesystem::path>& moviesDir, const DemoVoice& voice);

}  // namespace kelo
