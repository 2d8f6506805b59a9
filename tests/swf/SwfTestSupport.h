// Independent readers for the SWF tests: a tag walker, a bit reader, (de)compressors and an AVM1 decompiler
// that turns action records back into readable script, so a test states what the code does, not its bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kelo::swftest {

using Bytes = std::vector<std::uint8_t>;

struct Tag {
  std::uint16_t code = 0;
  Bytes body;
  bool longHeader = false;
};

struct Fws {
  int version = 0;
  std::uint32_t fileLength = 0;
  std::int32_t stageXMin = 0, stageXMax = 0, stageYMin = 0, stageYMax = 0;  // twips
  std::uint16_t frameRate = 0;                                              // 8.8 fixed point
  std::uint16_t frameCount = 0;
  std::vector<Tag> tags;  // up to and including End
};

// Parses an uncompressed movie strictly: header length equal to the size, every tag inside, End last.
// Throws std::runtime_error saying what is wrong.
Fws ParseFws(std::span<const std::uint8_t> bytes);

// Builds an FWS movie of a 550x400 stage, 12 fps, with the given tags (End is not added).
Bytes BuildFws(int version, const std::vector<Tag>& tags, std::uint16_t frameCount = 1);
Tag MakeTag(std::uint16_t code, Bytes body = {});

// CWS from FWS (zlib) and back; ZWS from FWS (LZMA, with the SWF layout of the LZMA header).
Bytes ToCws(std::span<const std::uint8_t> fws);
Bytes FromCws(std::span<const std::uint8_t> cws);
Bytes ToZws(std::span<const std::uint8_t> fws);

class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> bytes, std::size_t at = 0) : bytes_(bytes), byte_(at) {}
  std::uint32_t U(int bits);
  std::int32_t S(int bits);
  void Align();
  std::uint8_t U8();
  std::uint16_t U16();
  std::string Str();  // null-terminated
  std::size_t Offset() const { return byte_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t byte_;
  int bit_ = 0;
};

// Decompiles AVM1 action records (ending with ActionEnd) into one statement a line, e.g.
//   getURL2("FSCommand:x", f.addCallback("SetVariable", null, function (a, b) { set(a, b); }))
// Branches appear as "if (condition) skip N;" and "skip N;", N being the bytes of code skipped; the code is
// decompiled straight on. Unknown actions appear as "action 0xNN". Throws if a record runs past the end or
// the stack underflows.
std::string DecompileAvm1(std::span<const std::uint8_t> actions);

}  // namespace kelo::swftest
