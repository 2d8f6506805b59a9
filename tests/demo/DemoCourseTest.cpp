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

std::string MovieOf(const std::string& package) {
  return ReadFile(fs::path(KELO_DEMO_MOVIES_DIR) / (package + ".swf"));
}

TEST(DemoCourse, TheBuildWroteWhatTheGeneratorMakes) {
  const DemoCourse course = BuildDemoCourse();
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
  WriteDemoCourse(course, std::nullopt);
  EXPECT_FALSE(fs::exists(movies));
  std::ofstream(course / "base1.db", std::ios::trunc) << "stale";
  WriteDemoCourse(course, movies);
  EXPECT_EQ(FileNames(course), FileNames(KELO_DEMO_COURSE_DIR)) << "no temporary files stay behind";
  EXPECT_EQ(FileNames(movies), FileNames(KELO_DEMO_MOVIES_DIR));
  EXPECT_EQ(ReadFile(course / "base1.db"), ReadFile(fs::path(KELO_DEMO_COURSE_DIR) / "base1.db"));
}

TEST(DemoCourse, AFolderThatCannotBeMadeIsReportedByName) {
  TempDir tmp;
  std::ofstream(tmp.path() / "file") << "x";
  const fs::path under = tmp.path() / "file" / "KELO";
  try {
    WriteDemoCourse(under, std::nullopt);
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
      {"end-of-procedure scene", {"NextBtn", "Exit", "Update"}, {}, {"Далее", "17 часов"}},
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
    const std::string movie = MovieOf(name);
    ASSERT_GE(movie.size(), 20u);
    EXPECT_EQ(movie.substr(0, 3), "FWS");
    EXPECT_EQ(movie[3], kDemoSwfVersion);
    EXPECT_EQ(StageSize(movie), (std::array<int, 2>{kDemoStageWidth, kDemoStageHeight}));
    EXPECT_TRUE(Has(movie, "Выход") && Has(movie, "Обновить"));
    for (std::string_view command : kAllCommands) {
      const bool wanted =
          std::find(needs->commands.begin(), needs->commands.end(), command) != needs->commands.end();
      EXPECT_EQ(Has(movie, "FSCommand:" + std::string(command) + '\0'), wanted) << command;
    }
    for (std::string_view variable : kAllVariables) {
      const bool wanted =
          std::find(needs->variables.begin(), needs->variables.end(), variable) != needs->variables.end();
      EXPECT_EQ(Has(movie, std::string(variable) + '\0'), wanted) << variable;
    }
    for (std::string_view text : needs->texts) EXPECT_TRUE(Has(movie, text)) << text;
  }
}

}  // namespace
}  // namespace kelo
