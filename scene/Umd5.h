// MD5 digest (RFC 1321) of a short byte string as 32 lower-case hex digits; turns a scene key into the
// key text of its package.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelo {

// 65536 entries of four upper-case hex digits: entry v holds the two digits of (v mod 256) followed by the
// two digits of (v div 256), so entry 0x12AB is "AB12". Immutable; the one instance is built at start-up.
class HexPairTable {
 public:
  HexPairTable();
  std::string_view Entry(uint16_t v) const { return {entries_[v].data(), 4}; }

 private:
  std::array<std::array<char, 4>, 65536> entries_;
};

// The table that Md5HexDigest writes through, built during static initialisation.
const HexPairTable& HexPairs();

// The 16-byte MD5 digest of `bytes`, any length.
std::array<uint8_t, 16> Md5Digest(std::string_view bytes);

// The MD5 digest of `bytes` as 32 lower-case hex digits, digest byte 0 first. Scene keys are 20 to 42 bytes
// (one MD5 block); longer inputs are hashed as standard multi-block MD5.
std::string Md5HexDigest(std::string_view bytes);

}  // namespace kelo
