// The SWF file format's constants: the file header, the signatures, tag codes and the AVM1 action codes,
// with the little-endian integers every part of a movie is made of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kelo::swf {

// ---- The file header: a signature of three bytes ("FWS", "CWS", "ZWS"), the version byte and the file's
// length as the header gives it (uncompressed, header included). A ZWS file follows it with the LZMA
// payload's length and the five LZMA property bytes; the compressed body starts after them.
enum class Compression : std::uint8_t { None, Zlib, Lzma };

inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kLzmaPackedLengthAt = 8;
inline constexpr std::size_t kLzmaPropertiesAt = 12;
inline constexpr std::size_t kLzmaPropertiesSize = 5;
inline constexpr std::size_t kLzmaHeaderSize = 17;

// The first signature byte of each compression; the other two are always "WS".
inline constexpr char kSignatureNone = 'F', kSignatureZlib = 'C', kSignatureLzma = 'Z';

// The bytes that come before the compressed body.
constexpr std::size_t HeaderSize(Compression compression) {
  return compression == Compression::Lzma ? kLzmaHeaderSize : kHeaderSize;
}

constexpr char SignatureByte(Compression compression) {
  switch (compression) {
    case Compression::None:
      return kSignatureNone;
    case Compression::Zlib:
      return kSignatureZlib;
    case Compression::Lzma:
      return kSignatureLzma;
  }
  return kSignatureNone;
}

// The compression that the first three bytes name, or nothing when they are no movie signature (or fewer
// than three).
std::optional<Compression> CompressionOf(std::span<const std::uint8_t> bytes);

struct Header {
  Compression compression = Compression::None;
  int version = 0;
  std::uint32_t fileLength = 0;  // as the header gives it
};

// The header of the first kHeaderSize bytes, or nothing when there are fewer or no signature.
std::optional<Header> ReadHeader(std::span<const std::uint8_t> bytes);

// ---- Tags: a 16-bit code and length (code << 6 | length); the length 0x3F says that a 32-bit length
// follows.
inline constexpr unsigned kLongTagLength = 0x3F;
inline constexpr std::size_t kSpriteHeaderSize = 4;  // DefineSprite's id and frame count, then its tags
inline constexpr std::uint8_t kFileAttributesActionScript3 = 0x08;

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

// ---- AVM1 actions: one byte of code; codes from 0x80 on are followed by a 16-bit payload length and the
// payload.
inline constexpr std::uint8_t kFirstLongAction = 0x80;

inline constexpr std::uint8_t kActionEnd = 0x00;
inline constexpr std::uint8_t kActionNextFrame = 0x04;
inline constexpr std::uint8_t kActionPreviousFrame = 0x05;
inline constexpr std::uint8_t kActionPlay = 0x06;
inline constexpr std::uint8_t kActionStop = 0x07;
inline constexpr std::uint8_t kActionPop = 0x17;
inline constexpr std::uint8_t kActionGetVariable = 0x1C;
inline constexpr std::uint8_t kActionSetVariable = 0x1D;
inline constexpr std::uint8_t kActionTrace = 0x26;
inline constexpr std::uint8_t kActionCallFunction = 0x3D;
inline constexpr std::uint8_t kActionReturn = 0x3E;
inline constexpr std::uint8_t kActionModulo = 0x3F;
inline constexpr std::uint8_t kActionAdd2 = 0x47;
inline constexpr std::uint8_t kActionGetMember = 0x4E;
inline constexpr std::uint8_t kActionSetMember = 0x4F;
inline constexpr std::uint8_t kActionCallMethod = 0x52;
inline constexpr std::uint8_t kActionGotoFrame = 0x81;
inline constexpr std::uint8_t kActionGetUrl = 0x83;
inline constexpr std::uint8_t kActionPush = 0x96;
inline constexpr std::uint8_t kActionJump = 0x99;
inline constexpr std::uint8_t kActionGetUrl2 = 0x9A;
inline constexpr std::uint8_t kActionDefineFunction = 0x9B;
inline constexpr std::uint8_t kActionIf = 0x9D;

// The type byte before each value of a Push.
inline constexpr std::uint8_t kPushString = 0;
inline constexpr std::uint8_t kPushNull = 2;
inline constexpr std::uint8_t kPushBoolean = 5;
inline constexpr std::uint8_t kPushInteger = 7;

// ---- Little-endian integers.
inline void AppendU16(std::vector<std::uint8_t>& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

inline void AppendU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  AppendU16(out, v & 0xFFFF);
  AppendU16(out, v >> 16);
}

// The integers at `at`; the caller checks that they are there.
inline unsigned ReadU16(std::span<const std::uint8_t> b, std::size_t at) {
  return unsigned{b[at]} | unsigned{b[at + 1]} << 8;
}

inline std::uint32_t ReadU32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

}  // namespace kelo::swf
