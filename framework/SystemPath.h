// Paths as the system spells them. A POSIX file name is bytes, usually UTF-8 but not always (a folder
// made under a Latin-1 locale, "caf\xE9"): the text of a path keeps each byte that is not part of a UTF-8
// sequence as the code unit U+DC80 + (byte - 0x80), so that the path made back from the text has exactly
// the bytes it came from. ToUtf8 shows such a byte as U+FFFD, so the same text serves for display.
// Windows names are UTF-16 already and convert as they are.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>

#include "framework/Text.h"

namespace kelo {

// The text of a POSIX path's bytes; lossless.
UString TextFromPathBytes(std::string_view bytes);
// The bytes of a path's text: UTF-8, with U+DC80..U+DCFF back as the bytes 0x80..0xFF they stand for.
std::string PathBytesFromText(UStringView text);

inline std::filesystem::path ToSystemPath(UStringView text) {
  if constexpr (std::is_same_v<std::filesystem::path::value_type, char>) {
    return std::filesystem::path(PathBytesFromText(text));
  } else {
    return std::filesystem::path(UString(text));
  }
}

inline UString FromSystemPath(const std::filesystem::path& path) {
  if constexpr (std::is_same_v<std::filesystem::path::value_type, char>) {
    return TextFromPathBytes(path.string());  // the native bytes here
  } else {
    return path.u16string();
  }
}

}  // namespace kelo
