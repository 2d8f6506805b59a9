// What the movie rewriter and the movie writer share of the SWF file format: tag codes, and the
// little-endian integers and tag headers a movie is made of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelo::swf {

// Tag codes.
inline constexpr std::uint16_t kTagEnd = 0;
inline constexpr std::uint16_t kTagShowFrame = 1;
inline constexpr std::uint16_t kTagSetBackgroundColor = 9;
inline constexpr std::uint16_t kTagDoAction = 12;
inline constexpr std::uint16_t kTagDefineSound = 14;
inline constexpr std::uint16_t kTagStartSound = 15;
inline constexpr std::uint16_t kTagDefineButton = 7;
inline constexpr std::uint16_t kTagDefineButtonSound = 17;
inline constexpr std::uint16_t kTagSoundStreamHead = 18;
inline constexpr std::uint16_t kTagSoundStreamBlock = 19;
inline constexpr std::uint16_t kTagProtect = 24;
inline constexpr std::uint16_t kTagPlaceObject2 = 26;
inline constexpr std::uint16_t kTagDefineShape3 = 32;
inline constexpr std::uint16_t kTagDefineButton2 = 34;
inline constexpr std::uint16_t kTagDefineEditText = 37;
inline constexpr std::uint16_t kTagDefineSprite = 39;
inline constexpr std::uint16_t kTagProductInfo = 41;
inline constexpr std::uint16_t kTagSoundStreamHead2 = 45;
inline constexpr std::uint16_t kTagDefineFont2 = 48;
inline constexpr std::uint16_t kTagImportAssets = 57;
inline constexpr std::uint16_t kTagEnableDebugger = 58;
inline constexpr std::uint16_t kTagDoInitAction = 59;
inline constexpr std::uint16_t kTagDefineVideoStream = 60;
inline constexpr std::uint16_t kTagVideoFrame = 61;
inline constexpr std::uint16_t kTagDebugId = 63;
inline constexpr std::uint16_t kTagEnableDebugger2 = 64;
inline constexpr std::uint16_t kTagScriptLimits = 65;
inline constexpr std::uint16_t kTagFileAttributes = 69;
inline constexpr std::uint16_t kTagPlaceObject3 = 70;
inline constexpr std::uint16_t kTagImportAssets2 = 71;
inline constexpr std::uint16_t kTagDoAbcOld = 72;
inline constexpr std::uint16_t kTagMetadata = 77;
inline constexpr std::uint16_t kTagDoAbc = 82;
inline constexpr std::uint16_t kTagStartSound2 = 89;
inline constexpr std::uint16_t kTagEnableTelemetry = 93;

// The low byte first.
inline void AppendU16(std::vector<std::uint8_t>& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

inline void AppendU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  AppendU16(out, v & 0xFFFF);
  AppendU16(out, v >> 16);
}

// The header of a tag whose body is `length` bytes: the short form (code and length in 16 bits) for bodies
// under 63 bytes, unless `longForm`; else the long one, whose 32-bit length never depends on the body.
inline void AppendTagHeader(std::vector<std::uint8_t>& out, std::uint16_t code, std::size_t length,
                            bool longForm = false) {
  constexpr unsigned kLongLength = 0x3F;
  if (!longForm && length < kLongLength) {
    AppendU16(out, unsigned{code} << 6 | static_cast<unsigned>(length));
  } else {
    AppendU16(out, unsigned{code} << 6 | kLongLength);
    AppendU32(out, static_cast<std::uint32_t>(length));
  }
}

}  // namespace kelo::swf
