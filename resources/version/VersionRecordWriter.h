// Lays out a Windows version record (VS_VERSIONINFO) as bytes, and writes the matching VERSIONINFO block of a
// resource script. Used by the build-time generator and by the tests that need records of their own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/Text.h"

namespace kelo {

// One node of the record: a key, an optional value, and children. Every node is laid out as
//   wLength, wValueLength, wType, szKey (UTF-16LE, NUL-terminated), padding to 32 bits, value, padding,
//   children
// where wLength counts the node up to the end of its last child (not the padding after it), and each child
// starts on a 32-bit boundary.
struct VersionNode {
  UString key;
  // 1 for text (the value is UTF-16LE and wValueLength counts characters), 0 for binary (it counts bytes).
  std::uint16_t type = 1;
  std::vector<std::byte> value{};
  std::uint16_t valueLength = 0;
  std::vector<VersionNode> children{};
};

// A text entry of a string table: the value is stored with its terminating NUL, as resource compilers do.
VersionNode VersionTextNode(UStringView key, UStringView value);
// A node without a value that only groups children (StringFileInfo, a string table, VarFileInfo).
VersionNode VersionGroupNode(UStringView key, std::vector<VersionNode> children);
// The "Translation" entry of VarFileInfo: pairs of (language, code page).
VersionNode VersionTranslationNode(const std::vector<std::array<std::uint16_t, 2>>& translations);

// The numbers of VS_FIXEDFILEINFO that a record describes.
struct FixedVersion {
  std::array<std::uint16_t, 4> fileVersion{};
  std::array<std::uint16_t, 4> productVersion{};
  std::uint32_t fileFlags = 0;
};
// The root node "VS_VERSION_INFO" with VS_FIXEDFILEINFO as its value (a Windows application for Win32).
VersionNode VersionRootNode(const FixedVersion& fixed, std::vector<VersionNode> children);

// The bytes of a node and its children. Throws kelo::Error when a node would not fit the 16-bit lengths.
std::vector<std::byte> SerializeVersionNode(const VersionNode& node);

// The string-table key of a translation: language and code page as 8 upper-case hex digits ("041904E3").
std::string TranslationKeyText(std::uint16_t language, std::uint16_t codePage);

// A whole record of one translation, as the program carries it.
struct VersionDescription {
  FixedVersion fixed;
  std::uint16_t language = 0;
  std::uint16_t codePage = 0;
  // Name and value pairs of the string table, in UTF-8, in the order given.
  std::vector<std::pair<std::string, std::string>> strings;
};
VersionNode VersionRecordOf(const VersionDescription& description);
// The resource-script text of the same record: one VERSIONINFO resource with the id 1, in UTF-8.
std::string VersionResourceScript(const VersionDescription& description);

}  // namespace kelo
