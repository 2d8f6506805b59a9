// The program's version record (a Windows VS_VERSIONINFO block) and the product version read from it.
//
// The block parser works on bytes and is the same on every platform. Where the block comes from is the
// framework's port ReadVersionRecord (framework/VersionRecord.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "framework/Text.h"
#include "framework/VersionRecord.h"

namespace kelo {

// A value found in a version block: its bytes, up to the end of its node, and the node's type (1 text, 0
// binary).
struct VersionValue {
  std::span<const std::byte> bytes;
  std::uint16_t type = 0;
};

// Looks a value up by path, as VerQueryValue does: "\VarFileInfo\Translation",
// "\StringFileInfo\041904E3\Name". Each path element names a child of the node before it, the first one a
// child of the root; keys are compared without regard to ASCII letter case. Returns nothing when the path is
// not there or the block is malformed. For a text value the bytes run from the value's start to the end of
// its node.
[[nodiscard]] std::optional<VersionValue> QueryVersionValue(std::span<const std::byte> block,
                                                            UStringView path);

// The key of the first translation of "\VarFileInfo\Translation": language × 65536 + code page as 8
// upper-case hex digits ("041904E3"), or the empty text when the block has no translation.
[[nodiscard]] UString FirstTranslationKey(std::span<const std::byte> block);

// The text of "\StringFileInfo\<first translation key>\ProductVersion" up to its first NUL (or the end of its
// node), or the empty text when there is none.
[[nodiscard]] UString ProductVersionOfBlock(std::span<const std::byte> block);

// The ProductVersion text of the executable `file`, or the empty text when it has none or it cannot be read.
[[nodiscard]] UString ProductVersionOf(const std::filesystem::path& file);

}  // namespace kelo
