// The demo course: the course the build wrote is the generator's, every package opens with its key into its
// movie, the keys have the table's lengths and form, and each scene carries what its role needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "course/Schedule.h"
#include "framework/Text.h"
#include "scene/KeysFile.h"
#include "scene/Package.h"
#include "scene/RC6.h"
#include "scene/Stream.h"
#include "scene/Umd5.h"
#include "tests/support/Files.h"
#include "tests/support/Sandbox.h"
#include "tools/demo-course/DemoCourse.h"

namespace kelo {
namespace {

using test::ReadFile;

namespace fs = std::filesystem;

std::set<std::string> FileNames(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

class TempDir : public test::Sandbox {
 public:
  TempDir() : test::Sandbox("kelo-demo-test") {}
  const fs::path& path() const { return dir(); }
};

const KeysFile& DemoKeys() {
  static const KeysFile keys =
      KeysFile::Load(fs::path(KELO_DEMO_COURSE_DIR) / "KELO_keys.ini").ValueOrThrow();
  return keys;
}

const DemoVoice& Voice() {
  static const DemoVoice voice = EspeakVoice(KELO_ESPEAK_NG);
  return voice;
}

std::string MovieOf(const std::string& package) {
  return ReadFile(fs::path(KELO_DEMO_MOVIES_DIR) / (package + ".swf"));
}

TEST(DemoCourse, TheBuildWroteWhatTheGeneratorMakes) {
  const DemoCourse course = BuildDemoCourse(Voice());
  for (const auto& [dir, files] : {std::pair{fs::path(KELO_DEMO_COURSE_DIR), &course.packages},
                                   std::pair{fs::path(KELO_DEMO_MOVIES_DIR), &course.movies}}) {
    std::set<std::string> names;
    for (const DemoCourseFile& file : *files) {
      names.insert(file.name);
      EXPECT_TRUE(ReadFile(dir / file.name) == file.bytes) << dir / file.name << " differs";
    }
    EXPECT_EQ(FileNames(dir), names) << dir;
  }
  EXPECT_EQ(course.packages.back().name, "KELO_keys.ini") << "the keys file is written last";
}

TEST(DemoCourse, WritesIntoNewFoldersAndReplacesOldFiles) {
  TempDir tmp;
  const fs::path course = tmp.path() / "a" / "KELO", movies = tmp.path() / "movies";
  WriteDemoCourse(course, std::nullopt, Voice());
  EXPECT_FALSE(fs::exists(movies));
  std::ofstream(course / "base1.db", std::ios::trunc) << "stale";
  WriteDemoCourse(course, movies, Voice());
  EXPECT_EQ(FileNames(course), FileNames(KELO_DEMO_COURSE_DIR)) << "no temporary files stay behind";
  EXPECT_EQ(FileNames(movies), FileNames(KELO_DEMO_MOVIES_DIR));
  EXPECT_EQ(ReadFile(course / "base1.db"), ReadFile(fs::path(KELO_DEMO_COURSE_DIR) / "base1.db"));
}

TEST(DemoCourse, AFolderThatCannotBeMadeIsReportedByName) {
  TempDir tmp;
  std::ofstream(tmp.path() / "file") << "x";
  const fs::path under = tmp.path() / "file" / "KELO";
  try {
    WriteDemoCourse(under, std::nullopt, Voice());
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find(under.string()), std::string::npos) << e.what();
  }
}

TEST(DemoCourse, KeysHaveTheLengthsAndFormOfTheSceneTable) {
  const KeysFile& keys = DemoKeys();
  EXPECT_EQ(keys.Entries().size(), kSceneTable.size());
  std::set<UString> distinct;
  for (const SceneInfo& scene : kSceneTable) {
    SCOPED_TRACE(ToUtf8(scene.package));
    const UString* key = keys.Find(scene.package);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->size(), static_cast<size_t>(scene.key_length));
    EXPECT_FALSE(SceneKeyProblem(*key).has_value());
    const bool blanks = scene.package == u"base2.db" || scene.package == u"base8.db";
    EXPECT_EQ(key->find(u' ') != UString::npos, blanks);
    EXPECT_NE(key->front(), u' ');
    EXPECT_NE(key->back(), u' ');
    distinct.insert(*key);
  }
  EXPECT_EQ(distinct.size(), kSceneTable.size());
}

TEST(DemoCourse, EveryPackageOpensWithItsKeyIntoItsMovie) {
  for (const SceneInfo& scene : kSceneTable) {
    const std::string name = ToUtf8(scene.package);
    SCOPED_TRACE(name);
    const std::string package = ReadFile(fs::path(KELO_DEMO_COURSE_DIR) / name);
    const std::string movie = MovieOf(name);
    ASSERT_EQ(package.size(), movie.size() + static_cast<std::size_t>(kPackageFillerBytes));
    MemoryStream source(package), plain;
    const UString keyText = FromUtf8(Md5HexDigest(ToUtf8(*DemoKeys().Find(scene.package))));
    ASSERT_TRUE(DecryptStream(plain, source, keyText, static_cast<int64_t>(package.size())));
    EXPECT_TRUE(plain.Bytes().substr(0, movie.size()) == movie);
    // The tail past the last whole block is the end of the filler, stored as it is; it decrypts to noise
    // (the loader reads it over the plain bytes of the block before), which the loader drops with the filler.
    const size_t tail = package.size() % kRc6BlockBytes;
    EXPECT_EQ(package.substr(package.size() - tail), std::string(tail, '\0'));
    // Sealed blocks really are encrypted: the package does not start with the movie's signature.
    EXPECT_NE(package.substr(0, 3), "FWS");
  }
}

// The stage rectangle of an uncompressed movie, in pixels.
std::array<int, 2> StageSize(const std::string& movie) {
  const auto bit = [&](size_t i) {
    return (static_cast<unsigned char>(movie[8 + i / 8]) >> (7 - i % 8)) & 1;
  };
  const size_t nbits = (static_cast<unsigned char>(movie[8]) >> 3);
  std::array<long, 4> v{};
  for (size_t f = 0; f < 4; ++f) {
    for (size_t b = 0; b < nbits; ++b) v[f] = (v[f] << 1) | bit(5 + f * nbits + b);
  }
  return {static_cast<int>((v[1] - v[0]) / 20), static_cast<int>((v[3] - v[2]) / 20)};
}

bool Has(const std::string& movie, std::string_view bytes) { return movie.find(bytes) != std::string::npos; }

// What a scene of each role must carry: the commands its buttons send (no others), the player variables
// that its fields show, and texts on it.
struct RoleNeeds {
  std::string_view rolePrefix;
  std::vector<std::string_view> commands;
  std::vector<std::string_view> variables;
  std::vector<std::string_view> texts;
};

const std::vector<RoleNeeds>& Needs() {
  static const std::vector<RoleNeeds> kNeeds = {
      {"start scene", {"NextBtn", "Exit", "Update"}, {"versiontext"}, {"KELO", "Начать"}},
      {"plain scene", {"NextBtn", "PrevBtn", "Exit", "Update"}, {}, {"Далее", "Назад"}},
      {"mini-procedure scene", {"Exit", "Update"}, {"delphivartext"}, {"Минипроцедура"}},
      {"pause scene", {"Exit", "Update"}, {"delphivartext"}, {"\rПауза"}},
      // Exit there would throw the finished procedure away.
      {"end-of-procedure scene", {"NextBtn", "Update"}, {}, {"Далее", "17 часов"}},
      {"last scene of the course", {"NextBtn", "Exit", "Update"}, {}, {"Завершить"}},
  };
  return kNeeds;
}

TEST(DemoCourse, EachSceneDoesItsRole) {
  static constexpr std::array<std::string_view, 4> kAllCommands = {"NextBtn", "PrevBtn", "Exit", "Update"};
  static constexpr std::array<std::string_view, 2> kAllVariables = {"delphivartext", "versiontext"};
  for (const SceneInfo& scene : kSceneTable) {
    const std::string name = ToUtf8(scene.package);
    SCOPED_TRACE(name + ": " + std::string(scene.role));
    const auto needs = std::find_if(Needs().begin(), Needs().end(),
                                    [&](const RoleNeeds& n) { return scene.role.starts_with(n.rolePrefix); });
    ASSERT_NE(needs, Needs().end());
    std::vector<std::string_view> commands = needs->commands, texts = needs->texts;
    // The course's first scene has nothing before it: the program ignores PrevBtn there.
    if (scene.package == kCourseSchedule.front().package) {
      std::erase(commands, "PrevBtn");
      std::erase(texts, "Назад");
    }
    const std::string movie = MovieOf(name);
    ASSERT_GE(movie.size(), 20u);
    EXPECT_EQ(movie.substr(0, 3), "FWS");
    EXPECT_EQ(movie[3], kDemoSwfVersion);
    EXPECT_EQ(StageSize(movie), (std::array<int, 2>{kDemoStageWidth, kDemoStageHeight}));
    EXPECT_TRUE(Has(movie, "Обновить"));
    EXPECT_EQ(Has(movie, "Выход"), std::find(commands.begin(), commands.end(), "Exit") != commands.end());
    for (std::string_view command : kAllCommands) {
      const bool wanted = std::find(commands.begin(), commands.end(), command) != commands.end();
      EXPECT_EQ(Has(movie, "FSCommand:" + std::string(command) + '\0'), wanted) << command;
    }
    for (std::string_view variable : kAllVariables) {
      const bool wanted =
          std::find(needs->variables.begin(), needs->variables.end(), variable) != needs->variables.end();
      EXPECT_EQ(Has(movie, std::string(variable) + '\0'), wanted) << variable;
    }
    for (std::string_view text : texts) EXPECT_TRUE(Has(movie, text)) << text;
  }
}

// The tags of an uncompressed movie: code and body.
std::vector<std::pair<int, std::string>> Tags(const std::string& movie) {
  const auto u16 = [&](size_t i) {
    return static_cast<unsigned>(static_cast<unsigned char>(movie[i]) |
                                 static_cast<unsigned char>(movie[i + 1]) << 8);
  };
  const size_t nbits = static_cast<unsigned char>(movie[8]) >> 3;
  size_t at = 8 + (5 + 4 * nbits + 7) / 8 + 4;
  std::vector<std::pair<int, std::string>> tags;
  while (at + 2 <= movie.size()) {
    const unsigned header = u16(at);
    size_t length = header & 0x3F;
    at += 2;
    if (length == 0x3F) {
      length = u16(at) | static_cast<size_t>(u16(at + 2)) << 16;
      at += 4;
    }
    tags.emplace_back(static_cast<int>(header >> 6), movie.substr(at, length));
    at += length;
  }
  return tags;
}

constexpr int kTagDoAction = 12, kTagDefineSound = 14, kTagStartSound = 15, kTagPlaceObject2 = 26;

// Every scene speaks its line when it starts (an ADPCM event sound at 22 kHz, started once), and the
// mini-procedures play the quiet tone under it, looped for longer than their three minutes.
TEST(DemoCourse, EverySceneSpeaksAndTheMiniProceduresHaveATone) {
  for (const DemoScene& scene : DemoScenes()) {
    SCOPED_TRACE(ToUtf8(scene.package));
    std::vector<std::string> sounds, starts;
    for (const auto& [code, body] : Tags(MovieOf(ToUtf8(scene.package)))) {
      if (code == kTagDefineSound) sounds.push_back(body);
      if (code == kTagStartSound) starts.push_back(body);
    }
    const bool mini = scene.kind == DemoSceneKind::MiniProcedure;
    ASSERT_EQ(sounds.size(), mini ? 2u : 1u);
    ASSERT_EQ(starts.size(), sounds.size());
    // DefineSound: id, format byte (coding, rate, 16 bits, mono), sample count.
    const auto format = [](const std::string& b) { return static_cast<unsigned char>(b[2]); };
    const auto count = [](const std::string& b) {
      unsigned v = 0;
      for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[3 + static_cast<size_t>(i)]);
      return v;
    };
    EXPECT_EQ(format(sounds[0]), 1u << 4 | 2u << 2 | 2u) << "speech: ADPCM, 22 kHz, 16-bit mono";
    // A short line: between half a second and ten seconds.
    EXPECT_GT(count(sounds[0]), static_cast<unsigned>(kDemoVoiceRate / 2));
    EXPECT_LT(count(sounds[0]), static_cast<unsigned>(kDemoVoiceRate * 10));
    EXPECT_EQ(static_cast<unsigned char>(starts[0][2]), 0x10u) << "started once (no multiple), no loops";
    if (mini) {
      EXPECT_EQ(format(sounds[1]), 3u << 4 | 2u << 2 | 2u) << "tone: PCM, 22 kHz, 16-bit mono";
      EXPECT_EQ(count(sounds[1]), static_cast<unsigned>(kDemoVoiceRate));
      ASSERT_EQ(static_cast<unsigned char>(starts[1][2]), 0x14u) << "started once, looped";
      const unsigned loops = static_cast<unsigned>(static_cast<unsigned char>(starts[1][3])) |
                             static_cast<unsigned>(static_cast<unsigned char>(starts[1][4])) << 8;
      EXPECT_GE(loops, 180u) << "the tone ends before the mini-procedure";
    }
  }
}

// The tone loops without a seam: a whole number of periods, starting at zero, at its level.
TEST(DemoCourse, TheToneLoopsWithoutASeam) {
  const std::vector<std::int16_t> tone = DemoTone();
  ASSERT_EQ(tone.size(), static_cast<size_t>(kDemoVoiceRate));
  EXPECT_EQ(tone.front(), 0);
  // The step from the last sample to the first is no larger than any step inside the tone.
  int largest = 0;
  for (size_t i = 1; i < tone.size(); ++i) largest = std::max(largest, std::abs(tone[i] - tone[i - 1]));
  EXPECT_LE(std::abs(tone.front() - tone.back()), largest);
  const auto peak = *std::max_element(tone.begin(), tone.end());
  EXPECT_NEAR(peak, kDemoToneLevel * 32767, 2);
}

// The button that moves on comes first in the tab order and gets the focus, so Enter moves on; the
// course's first scene has no Back, the end of a procedure no Exit.
TEST(DemoCourse, TheButtonThatMovesOnIsFirstAndFocused) {
  for (const DemoScene& scene : DemoScenes()) {
    SCOPED_TRACE(ToUtf8(scene.package));
    std::vector<std::string> placed;
    std::string actions;
    for (const auto& [code, body] : Tags(MovieOf(ToUtf8(scene.package)))) {
      if (code == kTagDoAction) actions += body;
      // PlaceObject2 with a name: flags, depth, character, matrix, then the name.
      if (code == kTagPlaceObject2 && (static_cast<unsigned char>(body[0]) & 0x20)) {
        const size_t end = body.find('\0', 5);
        for (const char* name : {"nextButton", "backButton", "exitButton", "updateButton"})
          if (body.find(name) != std::string::npos && body.find(name) < end) placed.push_back(name);
      }
    }
    const bool forward = scene.kind != DemoSceneKind::MiniProcedure && scene.kind != DemoSceneKind::Pause;
    const bool back = scene.kind == DemoSceneKind::Plain;
    const bool exit = scene.kind != DemoSceneKind::ProcedureEnd;
    std::vector<std::string> expected;
    if (forward) expected.push_back("nextButton");
    if (back) expected.push_back("backButton");
    if (exit) expected.push_back("exitButton");
    expected.push_back("updateButton");
    EXPECT_EQ(placed, expected) << "the buttons placed";
    // The actions give them tabIndex 1, 2, ... in that order, then focus the first.
    size_t at = 0;
    for (const std::string& name : expected) {
      const size_t found = actions.find(name, at);
      ASSERT_NE(found, std::string::npos) << name << " has no tabIndex, or not in order";
      ASSERT_NE(actions.find("tabIndex", found), std::string::npos);
      at = found + name.size();
    }
    const size_t focus = actions.find("setFocus");
    EXPECT_EQ(focus != std::string::npos, forward);
    if (forward) {
      EXPECT_NE(actions.rfind("nextButton", focus), actions.find("nextButton")) << "focus is set on it";
    }
  }
}

// A synthesizer that cannot be run, or that writes no sound, is reported by name.
TEST(DemoCourse, AVoiceThatFailsIsReportedByName) {
  struct Case {
    const char* program;
    const char* says;
  };
  for (const Case& c : {Case{"/nonexistent/espeak-ng", "cannot be run"}, Case{"true", "not a WAVE file"},
                        Case{"false", "failed"}, Case{"echo", "not a WAVE file"}}) {
    SCOPED_TRACE(c.program);
    try {
      EspeakVoice(c.program)("Пауза.");
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(c.program), std::string::npos) << what;
      EXPECT_NE(what.find(c.says), std::string::npos) << what;
      EXPECT_NE(what.find("Пауза."), std::string::npos) << what;
    }
  }
}

}  // namespace
}  // namespace kelo
