/*
 * Checks the keys-file parser and loader through its public calls. Parse turns text into numbered
 * name/key entries that can be looked up by name, and gathers every bad line into one Malformed
 * status that names the file. Load reads from disk, and the tests expect it to refuse folders,
 * pipes, devices, oversized files and dangling links before any parsing.
 */
#include "scene/KeysFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "tests/support/Sandbox.h"

namespace kelo {
namespace {

// The input mixes CRLF and LF endings, blank and whitespace-only lines, a '#' comment and a last
// line with no newline, and every such line still counts toward the reported line numbers.
TEST(KeysFileTest, ReadsEntriesKeepingKeysAsWritten) {
  const Result<KeysFile> parsed = KeysFile::Parse(
      "\xEF\xBB\xBF# scene keys\r\n"
      "base1.db=abc=def\r\n"
      "\r\n"
      "   \n"
      "base2.db= key with blanks \n"
      "#base3.db=commented out\n"
      "base4.db=last line without end",
      "KELO_keys.ini");
  ASSERT_TRUE(parsed) << parsed.status().message();
  const KeysFile& file = *parsed;
  ASSERT_EQ(file.Entries().size(), 3u);
  EXPECT_EQ(file.Entries()[0].name, u"base1.db");
  // Only the first '=' splits a line, so "base1.db=abc=def" gives the key "abc=def".
  EXPECT_EQ(file.Entries()[0].key, u"abc=def");
  EXPECT_EQ(file.Entries()[0].line, 2);
  // Keys are not trimmed: the blanks around " key with blanks " stay part of it.
  EXPECT_EQ(file.Entries()[1].key, u" key with blanks ");
  EXPECT_EQ(file.Entries()[1].line, 5);
  ASSERT_NE(file.Find(u"base4.db"), nullptr);
  EXPECT_EQ(*file.Find(u"base4.db"), u"last line without end");
  // A '#' line yields no entry, even though the rest of it looks like one.
  EXPECT_EQ(file.Find(u"base3.db"), nullptr);
  // Empty text is a valid file with no entries, not an error.
  EXPECT_TRUE(KeysFile::Parse("", "empty")->Entries().empty());
}

// One call must report all seven faulty lines, not stop at the first, and the message must name
// the file it came from.
TEST(KeysFileTest, ReportsEveryMalformedLineWithItsNumber) {
  const std::string text =
      "base1.db=good\n"
      "no equals sign\n"
      "=key without name\n"
      "base1.db=again\n"
      "base5.db=\n"
      "base6.db=tab\there\n"
      "base7.db=\xC3\xA9t\xC3\xA9\n"
      "base8.db=\xFF\xFE\n";
  const Result<KeysFile> parsed = KeysFile::Parse(text, "/data/KELO_keys.ini");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.status().code(), StatusCode::Malformed);
  {
    const std::string& message = parsed.status().message();
    EXPECT_NE(message.find("/data/KELO_keys.ini"), std::string::npos) << message;
    for (const char* expected :
         {"line 2: no \"=\"", "line 3: empty package name", "line 4: package base1.db is listed twice",
          "line 5: empty key", "line 6: key character 4 is not printable ASCII", "line 7: key character 1",
          "line 8: not valid UTF-8"}) {
      EXPECT_NE(message.find(expected), std::string::npos) << expected << "\n" << message;
    }
    EXPECT_EQ(message.find("line 1:"), std::string::npos) << message;
  }
}

TEST(KeysFileTest, LoadNamesTheFile) {
  const test::Sandbox dir("keys-file");
  const auto path = dir / "KELO_keys.ini";
  std::ofstream(path) << "base1.db=0123456789abcdefghij\n";
  EXPECT_EQ(*KeysFile::Load(path)->Find(u"base1.db"), u"0123456789abcdefghij");
  // A missing file gives NotFound, not Malformed, with the file name ahead of "cannot open".
  const Result<KeysFile> missing = KeysFile::Load(dir / "missing.ini");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.status().code(), StatusCode::NotFound);
  EXPECT_NE(missing.status().message().find("missing.ini: cannot open"), std::string::npos)
      << missing.status().message();
}

// Whatever stands in the keys file's place, loading it ends at once with a message that says what it is.
TEST(KeysFileTest, WhatIsNoKeysFileIsRefusedAtOnceWithItsReason) {
  namespace fs = std::filesystem;
  const test::Sandbox sandbox("keys-file-hostile");
  const fs::path& dir = sandbox.dir();
  const fs::path path = dir / "KELO_keys.ini";
  struct Case {
    const char* what;
    std::function<fs::path()> plant;  // makes the entry, returns the path to load
    std::string reason;
  };
  // Each plant makes one kind of entry at the keys file's name and returns the path to load; the
  // device case returns a path outside the sandbox.
  const std::vector<Case> cases = {
      {"a folder", [&] { return fs::create_directory(path), path; }, "KELO_keys.ini: a folder, not a file"},
      {"a file just over the limit",
       [&] {
         std::ofstream(path, std::ios::binary) << std::string(kMaxKeysFileBytes + 1, '#');
         return path;
       },
       "KELO_keys.ini: larger than 256 KiB, not a keys file"},
#ifndef _WIN32
      {"a named pipe", [&] { return ::mkfifo(path.c_str(), 0600), path; }, "not a regular file"},
      {"an endless device", [&] { return fs::path("/dev/zero"); }, "/dev/zero: not a regular file"},
      {"a 300 MB file",
       [&] {
         std::ofstream(path, std::ios::binary) << "base1.db=key\n";
         fs::resize_file(path, 300u << 20);  // sparse: no disk space, the size alone must stop the read
         return path;
       },
       "larger than 256 KiB"},
      {"a link to nothing", [&] { return fs::create_symlink(dir / "gone", path), path; }, "cannot open"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous case's entry, because creating a folder, pipe or link fails if the name
    // is already taken.
    fs::remove_all(path);
    const Result<KeysFile> loaded = KeysFile::Load(c.plant());
    ASSERT_FALSE(loaded) << "loaded";
    EXPECT_NE(loaded.status().message().find(c.reason), std::string::npos) << loaded.status().message();
  }
  // Exactly at the limit is still read (and here reported as malformed, not as too large).
  fs::remove_all(path);
  std::ofstream(path, std::ios::binary) << std::string(kMaxKeysFileBytes, 'x');
  const Result<KeysFile> loaded = KeysFile::Load(path);
  ASSERT_FALSE(loaded) << "loaded";
  EXPECT_EQ(loaded.status().code(), StatusCode::Malformed);
  EXPECT_NE(loaded.status().message().find("malformed keys file"), std::string::npos)
      << loaded.status().message();
}

}  // namespace
}  // namespace kelo
