// The log file a Windows user can find (%LOCALAPPDATA%\KELO\kelo.log), on real files: it never grows
// beyond its limit, drops the older half when full and keeps whole lines in order; a line longer than half
// the limit is cut; a missing folder loses the line without failing; the Windows log port names its file
// and writes each cause there with the local time.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "backends/win32/Win32Platform.h"
#include "framework/Log.h"
#include "tests/support/Sandbox.h"

namespace kelo {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Whether `file` is what the log must hold of everything written (`all`): its end, from a line's start.
bool IsWholeLinesAtTheEnd(const std::string& file, const std::string& all) {
  if (file.size() > all.size() || all.compare(all.size() - file.size(), file.size(), file) != 0) return false;
  return file.size() == all.size() || all[all.size() - file.size() - 1] == '\n';
}

TEST(LogFile, NeverGrowsBeyondItsLimitAndKeepsTheNewestWholeLines) {
  struct Case {
    const char* name;
    std::uintmax_t limit;
    size_t lines;
    size_t shortest, longest;  // line lengths, varied between these
  };
  const Case cases[] = {
      {"short lines", 1000, 400, 1, 30},
      {"lines of up to half the limit", 1000, 200, 100, 499},
      {"one-byte lines", 128, 500, 1, 1},
      {"empty lines among others", 256, 300, 0, 40},
  };
  for (const Case& c : cases) {
    test::Sandbox sandbox("kelo-log");
    const fs::path file = sandbox / "kelo.log";
    BoundedLogFile log(file.u16string(), c.limit);
    std::string all;
    size_t drops = 0;
    std::uintmax_t last_size = 0;
    for (size_t i = 0; i < c.lines; ++i) {
      const size_t length = c.shortest + (i * 7919) % (c.longest - c.shortest + 1);
      std::string line = std::to_string(i) + ":";
      line.resize(std::max(length, line.size()), static_cast<char>('a' + i % 26));
      line.resize(length);
      log.Append(line);
      all += line + "\n";
      const std::uintmax_t size = fs::file_size(file);
      ASSERT_LE(size, c.limit) << c.name << ", line " << i;
      if (size < last_size) {
        ++drops;
        // What was kept is at most the newer half, and not much less.
        EXPECT_LE(size, c.limit / 2) << c.name << ", line " << i;
        EXPECT_GE(size + c.longest + 1, c.limit / 2 - c.longest - 1) << c.name << ", line " << i;
      }
      last_size = size;
    }
    const std::string kept = Read(file);
    EXPECT_TRUE(IsWholeLinesAtTheEnd(kept, all)) << c.name << ":\n" << kept;
    EXPECT_GT(drops, 0u) << c.name;
    EXPECT_FALSE(fs::exists(sandbox / "kelo.log.tmp")) << c.name;
  }
}

TEST(LogFile, TheRealLimitIsOneMebibyte) {
  test::Sandbox sandbox("kelo-log");
  const fs::path file = sandbox / "kelo.log";
  BoundedLogFile log(file.u16string());
  EXPECT_EQ(log.limit(), 1024u * 1024u);
  std::string all;
  std::uintmax_t largest = 0;
  for (int i = 0; all.size() < 1536 * 1024; ++i) {
    std::string line = "line " + std::to_string(i) + " ";
    line.resize(250, '.');
    log.Append(line);
    all += line + "\n";
    largest = std::max(largest, fs::file_size(file));
  }
  EXPECT_LE(largest, 1024u * 1024u);
  EXPECT_GT(largest, 1000u * 1024u);  // it did fill up before dropping
  const std::string kept = Read(file);
  EXPECT_TRUE(IsWholeLinesAtTheEnd(kept, all));
  EXPECT_EQ(kept.rfind("line 0 ", 0), std::string::npos);  // the oldest are gone
}

TEST(LogFile, ALineLongerThanHalfTheLimitIsCut) {
  test::Sandbox sandbox("kelo-log");
  const fs::path file = sandbox / "kelo.log";
  BoundedLogFile log(file.u16string(), 1000, "\r\n");
  log.Append(std::string(3000, 'x'));
  EXPECT_EQ(Read(file), std::string(498, 'x') + "\r\n");
  log.Append("next");
  EXPECT_EQ(Read(file), std::string(498, 'x') + "\r\nnext\r\n");
}

TEST(LogFile, AMissingFolderLosesTheLineQuietly) {
  test::Sandbox sandbox("kelo-log");
  BoundedLogFile log((sandbox / "no such folder" / "kelo.log").u16string(), 1000);
  log.Append("lost");
  EXPECT_FALSE(fs::exists(sandbox / "no such folder"));
}

TEST(LogFile, TheWindowsLogNamesItsFileAndWritesEachCauseWithTheTime) {
  test::Sandbox sandbox("kelo-log");
  const auto log = CreateWin32Log(sandbox.dir().u16string());
  const fs::path file = sandbox / "KELO" / "kelo.log";
  ASSERT_TRUE(log->FilePath());
  EXPECT_EQ(*log->FilePath(), file);
  // The folder is made when it is missing (a first start, before the course is installed).
  log->Write("the first cause");
  log->Write("the second cause");
  const std::string text = Read(file);
  const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} kelo: the first cause\r\n)"
                        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} kelo: the second cause\r\n)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;

  EXPECT_FALSE(CreateWin32Log(u"")->FilePath());
  CreateWin32Log(u"")->Write("to stderr alone");
}

TEST(LogFile, TheStderrLogKeepsNoFile) { EXPECT_FALSE(StderrLog().FilePath()); }

}  // namespace
}  // namespace kelo
