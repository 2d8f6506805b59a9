/*
 * Tests the version reader against a record the build generates, read from a build-supplied path.
 * They check the record's translation key, product version and fixed part, and find the same bytes
 * as the version resource of a compiled .res file. ProductVersionOf is run over a table of real
 * and made-up files in a sandbox. Records built node by node with the writer's helpers show how
 * ProductVersionOfBlock follows the first translation to its string table. Truncated and damaged
 * copies of the generated record must give an empty version rather than a guess.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "player/VersionInfo.h"
#include "resources/version/VersionRecordWriter.h"
#include "tests/support/Sandbox.h"

namespace kelo {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::byte>;

// Copies the whole file through a string into bytes; a file that cannot be opened reads as no
// characters, so callers guard with ASSERT_FALSE(empty()) where the record must exist.
Bytes ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto* begin = reinterpret_cast<const std::byte*>(text.data());
  return Bytes(begin, begin + text.size());
}

// ASSERT_TRUE in a void helper only leaves this helper on failure; the test that called it keeps
// running, with the failure recorded.
void WriteBytes(const fs::path& file, std::span<const std::byte> bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << file;
}

using test::Sandbox;

TEST(VersionRecord, GeneratedRecordGivesTheProductVersionUnderTheRussianTranslation) {
  const Bytes record = ReadBytes(KELO_VERSION_RECORD_BIN);
  ASSERT_FALSE(record.empty());
  // The key is the first translation pair written as eight hex digits, language first, then code
  // page.
  EXPECT_EQ(FirstTranslationKey(record), u"041904E3");
  EXPECT_EQ(ProductVersionOfBlock(record), u"2.7");

  // The fixed part starts with its signature, 0xFEEF04BD, little-endian.
  const auto fixed = QueryVersionValue(record, u"\\");
  ASSERT_TRUE(fixed.has_value());
  // 52 bytes is the Windows fixed file information: thirteen 32-bit fields of 4 bytes each.
  ASSERT_EQ(fixed->bytes.size(), 52u);
  EXPECT_EQ(fixed->bytes[0], std::byte{0xBD});
  EXPECT_EQ(fixed->bytes[3], std::byte{0xFE});
}

// A resource compiler turns the generated script into a .res file; its version resource must be our record.
TEST(VersionRecord, ResourceCompilerBuildsTheSameRecordFromTheScript) {
  const std::string res = KELO_VERSION_RES;
  // The build leaves KELO_VERSION_RES empty when it found no resource compiler, so the test is
  // skipped rather than failed.
  if (res.empty()) GTEST_SKIP() << "no resource compiler (windres) was found when the build was configured";
  const Bytes file = ReadBytes(res);
  // Reads a little-endian 32-bit value at a byte offset; the caller keeps at + 4 within the file.
  const auto u32 = [&](std::size_t at) {
    return std::to_integer<std::uint32_t>(file[at]) | std::to_integer<std::uint32_t>(file[at + 1]) << 8 |
           std::to_integer<std::uint32_t>(file[at + 2]) << 16 |
           std::to_integer<std::uint32_t>(file[at + 3]) << 24;
  };
  constexpr std::uint32_t kVersionType = 0x0010FFFF;  // ordinal type 16 (RT_VERSION)
  Bytes found;
  // A .res file is a run of entries, each starting with its data size, its header size and its
  // type. The loop stops once fewer than the 12 bytes needed to read those three fields remain.
  for (std::size_t at = 0; at + 12 <= file.size();) {
    const std::size_t dataSize = u32(at), headerSize = u32(at + 4);
    // The whole entry must lie inside the file before its data is sliced out.
    ASSERT_LE(at + headerSize + dataSize, file.size());
    // A numeric type is stored as the 16-bit marker 0xFFFF followed by the ordinal, so the bytes
    // FF FF 10 00 read as 0x0010FFFF.
    if (u32(at + 8) == kVersionType) {
      // A later version entry overwrites an earlier one, so the last one in the file is compared.
      found.assign(file.begin() + static_cast<std::ptrdiff_t>(at + headerSize),
                   file.begin() + static_cast<std::ptrdiff_t>(at + headerSize + dataSize));
    }
    // Entries start on 4-byte boundaries, so the end is rounded up; for example, at 0 with a
    // 32-byte header and 5 bytes of data gives 37 + 3 = 40, masked to 40.
    at = (at + headerSize + dataSize + 3) & ~std::size_t{3};
  }
  // If no version entry was found, `found` stays empty and the comparison fails against the
  // non-empty record.
  EXPECT_EQ(found, ReadBytes(KELO_VERSION_RECORD_BIN));
}

// One row of the file table: a name for the failure message, a path, a step that prepares the
// path, and the version expected from it.
struct FileCase {
  const char* name;
  std::string file;  // relative names are made in the sandbox by `make`
  void (*make)(const fs::path& file);
  UString expected;
};

// Leaves the path alone: either it is a build-supplied file or it is meant not to exist.
void Nothing(const fs::path&) {}
void Empty(const fs::path& file) { WriteBytes(file, {}); }
// The literal is split after \x7F because a hex escape takes every hex digit that follows, so
// "\x7FELF" would swallow the E and the F. The text starts with the ELF magic but is not an ELF
// file.
void Text(const fs::path& file) {
  const std::string text =
      "\x7F"
      "ELF is not what this is\n";
  WriteBytes(file, std::as_bytes(std::span(text)));
}
void Folder(const fs::path& file) { fs::create_directory(file); }
// The record on its own, without the ELF wrapper the reader looks for.
void BareRecord(const fs::path& file) { WriteBytes(file, ReadBytes(KELO_VERSION_RECORD_BIN)); }
void TruncatedProbe(const fs::path& file) {
  Bytes probe = ReadBytes(KELO_VERSION_PROBE);
  // Half the file keeps the ELF header but loses the table that locates the sections.
  probe.resize(probe.size() / 2);  // the section headers sit at the end of the file
  WriteBytes(file, probe);
}

TEST(ProductVersionOf, ReadsTheRecordOfTheFileItself) {
  const std::string elf = std::string(KELO_VERSION_ELF_DIR) + "/record-";
  const FileCase cases[] = {
      {"executable with the record", KELO_VERSION_PROBE, Nothing, u"2.7"},
      {"the same with the record removed", KELO_VERSION_PROBE_STRIPPED, Nothing, u""},
      {"32-bit little-endian ELF", elf + "elf32-le.o", Nothing, u"2.7"},
      {"32-bit big-endian ELF", elf + "elf32-be.o", Nothing, u"2.7"},
      {"64-bit big-endian ELF", elf + "elf64-be.o", Nothing, u"2.7"},
      {"missing file", "missing", Nothing, u""},
      {"empty file", "empty", Empty, u""},
      {"text file", "text", Text, u""},
      {"folder", "folder", Folder, u""},
      {"the bare record, not an ELF file", "record.bin", BareRecord, u""},
      {"executable cut in half", "half", TruncatedProbe, u""},
  };
  Sandbox sandbox;
  for (const FileCase& c : cases) {
    // Build-supplied absolute paths are used as they are; relative names are placed in the
    // sandbox, so the "missing" row points at a path that is never made.
    const fs::path file = fs::path(c.file).is_absolute() ? fs::path(c.file) : sandbox.dir() / c.file;
    c.make(file);
    // Each file is prepared just before it is read, and the row's name tags any mismatch.
    EXPECT_EQ(ProductVersionOf(file), c.expected) << c.name;
  }
}

TEST(ProductVersionOf, UnreadableFileGivesNothing) {
  Sandbox sandbox;
  const fs::path file = sandbox.dir() / "locked";
  fs::copy_file(KELO_VERSION_PROBE, file);
  // With no permissions the file exists but cannot be opened by an ordinary user.
  fs::permissions(file, fs::perms::none);
  // If the file still opens, the process can read anything, and the case cannot be shown.
  if (std::ifstream(file).is_open()) GTEST_SKIP() << "running with rights that read any file (root)";
  EXPECT_EQ(ProductVersionOf(file), u"");
}

// A string table is a group node keyed by its translation, holding the text nodes.
VersionNode Table(UStringView key, std::vector<VersionNode> strings) {
  return VersionGroupNode(key, std::move(strings));
}

// Serialises a root node that holds the given top-level nodes, giving the bytes the reader parses.
Bytes Record(std::vector<VersionNode> top) {
  return SerializeVersionNode(VersionRootNode({}, std::move(top)));
}

VersionNode Strings(std::vector<VersionNode> tables) {
  return VersionGroupNode(u"StringFileInfo", std::move(tables));
}

// Each pair is language then code page; an empty list gives a translation node with no pair in it.
VersionNode Translations(const std::vector<std::array<std::uint16_t, 2>>& pairs) {
  return VersionGroupNode(u"VarFileInfo", {VersionTranslationNode(pairs)});
}

TEST(ProductVersionOfBlock, FollowsTheFirstTranslation) {
  VersionNode unterminated = VersionTextNode(u"ProductVersion", u"2.7");
  // "2.7" is three UTF-16 units, 6 bytes, so the value ends exactly at the node's end with no
  // terminator.
  unterminated.value.resize(6);  // "2.7" without its NUL, filling the node
  VersionNode binaryTranslation = VersionTranslationNode({{0x0419, 0x04E3}});
  binaryTranslation.type = 1;  // some tools mark every node as text
  // Sets valueLength to 2, the four-byte pair counted in 16-bit units as a text node's length
  // would be; the reader must still take the pair from it.
  binaryTranslation.valueLength = 2;

  struct BlockCase {
    const char* name;
    Bytes block;
    UString key;
    UString version;
  };
  // The rows show that the key comes from the first pair even when it has no table, and is empty
  // when there is no pair. Names are matched without regard to letter case, and a text stops at
  // its first NUL or at the end of its node.
  const BlockCase cases[] = {
      {"Russian translation",
       Record({Strings({Table(u"041904E3", {VersionTextNode(u"ProductName", u"KELO"),
                                            VersionTextNode(u"ProductVersion", u"2.7")})}),
               Translations({{0x0419, 0x04E3}})}),
       u"041904E3", u"2.7"},
      {"another translation first uses its table",
       Record({Strings({Table(u"041904E3", {VersionTextNode(u"ProductVersion", u"2.7")}),
                        Table(u"040904B0", {VersionTextNode(u"ProductVersion", u"3.1")})}),
               Translations({{0x0409, 0x04B0}, {0x0419, 0x04E3}})}),
       u"040904B0", u"3.1"},
      {"first translation without a table",
       Record({Strings({Table(u"041904E3", {VersionTextNode(u"ProductVersion", u"2.7")})}),
               Translations({{0x0409, 0x04B0}, {0x0419, 0x04E3}})}),
       u"040904B0", u""},
      {"no translation",
       Record({Strings({Table(u"041904E3", {VersionTextNode(u"ProductVersion", u"2.7")})})}), u"", u""},
      {"translation entry too short",
       Record(
           {Strings({Table(u"041904E3", {VersionTextNode(u"ProductVersion", u"2.7")})}), Translations({})}),
       u"", u""},
      {"no ProductVersion",
       Record({Strings({Table(u"041904E3", {VersionTextNode(u"ProductName", u"KELO")})}),
               Translations({{0x0419, 0x04E3}})}),
       u"041904E3", u""},
      {"no string tables", Record({Translations({{0x0419, 0x04E3}})}), u"041904E3", u""},
      {"empty ProductVersion",
       Record({Strings({Table(u"041904E3", {VersionTextNode(u"ProductVersion", u"")})}),
               Translations({{0x0419, 0x04E3}})}),
       u"041904E3", u""},
      {"keys in another letter case",
       Record({VersionGroupNode(u"stringfileinfo",
                                {Table(u"041904e3", {VersionTextNode(u"productversion", u"2.7")})}),
               Translations({{0x0419, 0x04E3}})}),
       u"041904E3", u"2.7"},
      {"text up to the end of its node",
       Record({Strings({Table(u"041904E3", {unterminated})}), Translations({{0x0419, 0x04E3}})}), u"041904E3",
       u"2.7"},
      {"translation marked as text",
       Record({Strings({Table(u"041904E3", {VersionTextNode(u"ProductVersion", u"2.7")})}),
               VersionGroupNode(u"VarFileInfo", {binaryTranslation})}),
       u"041904E3", u"2.7"},
      {"text stops at its first NUL",
       Record(
           {Strings({Table(u"041904E3", {VersionTextNode(u"ProductVersion", UStringView(u"2.7\0beta", 8))})}),
            Translations({{0x0419, 0x04E3}})}),
       u"041904E3", u"2.7"},
      {"empty block", {}, u"", u""},
  };
  for (const BlockCase& c : cases) {
    EXPECT_EQ(FirstTranslationKey(c.block), c.key) << c.name;
    EXPECT_EQ(ProductVersionOfBlock(c.block), c.version) << c.name;
  }
}

// Every cut of the record is refused as a whole: the root's length no longer fits.
TEST(ProductVersionOfBlock, TruncatedRecordGivesNothing) {
  const Bytes record = ReadBytes(KELO_VERSION_RECORD_BIN);
  for (std::size_t size = 0; size < record.size(); ++size) {
    // Every prefix, from empty up to one byte short, must give an empty version.
    EXPECT_EQ(ProductVersionOfBlock(std::span(record).first(size)), u"") << size;
  }
  Bytes longer = record;
  longer.resize(record.size() + 100, std::byte{0xCC});  // Windows hands out blocks with room to spare
  // Trailing bytes past the root's stated length are ignored, so a padded block still gives the
  // version.
  EXPECT_EQ(ProductVersionOfBlock(longer), u"2.7");
}

TEST(ProductVersionOfBlock, MalformedLengthsEndTheSearch) {
  const Bytes record = ReadBytes(KELO_VERSION_RECORD_BIN);
  // Offsets of the nodes in the generated record: StringFileInfo follows the root's 52-byte fixed part.
  constexpr std::size_t kStringFileInfo = 0x5C;
  struct Damage {
    const char* name;
    std::size_t at;
    std::uint16_t length;
  };
  const Damage cases[] = {
      {"zero-length child", kStringFileInfo, 0},
      {"child shorter than its header", kStringFileInfo, 4},
      {"child longer than its parent", kStringFileInfo, 0xFFF0},
      {"root longer than the block", 0, static_cast<std::uint16_t>(record.size() + 4)},
  };
  for (const Damage& d : cases) {
    Bytes damaged = record;
    // A node's length is its first 16-bit field, little-endian; for example, 0xFFF0 is written as
    // F0 then FF. Each case damages a fresh copy, so only one length is wrong at a time.
    damaged[d.at] = static_cast<std::byte>(d.length & 0xFF);
    damaged[d.at + 1] = static_cast<std::byte>(d.length >> 8);
    EXPECT_EQ(ProductVersionOfBlock(damaged), u"") << d.name;
  }
}

}  // namespace
}  // namespace kelo
