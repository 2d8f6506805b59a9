/*
 * Computes MD5 by hand. Md5Digest runs whole 64-byte blocks through Compress, pads the rest into
 * one or two further blocks, and reads the four state words out little-endian. Md5HexDigest
 * renders the digest two bytes at a time through the shared HexPairTable, which holds upper-case
 * digits, and lowers the letters as it copies them.
 */
#include "scene/Umd5.h"

#include <cstring>

namespace kelo {

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

const HexPairTable kHexPairTable;

// RFC 1321: the 64 additive constants, floor(|sin(i + 1)| * 2^32).
constexpr std::array<uint32_t, 64> kSine = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Rotation amounts, four per round.
constexpr std::array<std::array<int, 4>, 4> kShift = {
    {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}}};

// Message word of step i: round r = i / 16 reads word (start + step * (i mod 16)) mod 16.
constexpr std::array<std::size_t, 4> kWordStart = {0, 1, 5, 0};
constexpr std::array<std::size_t, 4> kWordStep = {1, 5, 3, 7};

// The auxiliary functions F, G, H and I, one per round.
using Auxiliary = uint32_t (*)(uint32_t, uint32_t, uint32_t);
constexpr std::array<Auxiliary, 4> kAuxiliary = {
    [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); },
    [](uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); },
    [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; },
    [](uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }};

// Every shift in kShift lies between 4 and 23, so neither shift here reaches 32.
constexpr uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// MD5 reads its message words little-endian, whatever the host's byte order.
uint32_t Load32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void Compress(std::array<uint32_t, 4>& state, const uint8_t* block) {
  std::array<uint32_t, 16> x;
  for (std::size_t i = 0; i < 16; ++i) x[i] = Load32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (std::size_t i = 0; i < 64; ++i) {
    const std::size_t round = i / 16;
    const uint32_t f = kAuxiliary[round](b, c, d);
    // For example, step i = 17 is in round 1 and reads word (1 + 5 * 1) mod 16 = 6.
    const std::size_t word = (kWordStart[round] + kWordStep[round] * (i % 16)) % 16;
    const uint32_t sum = a + f + kSine[i] + x[word];
    a = d;
    d = c;
    c = b;
    // Each step rotates the four registers: the old d becomes a, c becomes d, b becomes c, and b
    // gains the rotated sum.
    b = b + Rotl(sum, kShift[round][i % 4]);
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

HexPairTable::HexPairTable() {
  for (uint32_t v = 0; v < 65536; ++v) {
    const uint32_t low = v & 0xFF, high = v >> 8;
    // For v = 0x12AB, low is 0xAB and high is 0x12, giving the characters A, B, 1, 2.
    entries_[v] = {kUpperHex[low >> 4], kUpperHex[low & 15], kUpperHex[high >> 4], kUpperHex[high & 15]};
  }
}

const HexPairTable& HexPairs() { return kHexPairTable; }

std::array<uint8_t, 16> Md5Digest(std::string_view bytes) {
  std::array<uint32_t, 4> state = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  std::size_t left = bytes.size();
  for (; left >= 64; left -= 64, data += 64) Compress(state, data);

  // Padding: 0x80, zeros, then the length in bits as a 64-bit little-endian number; one or two blocks.
  std::array<uint8_t, 128> tail{};
  if (left != 0) std::memcpy(tail.data(), data, left);
  tail[left] = 0x80;
  // The 0x80 byte and the 8-byte length fit after up to 55 leftover bytes (55 + 1 + 8 = 64); 56 to
  // 63 leftover bytes need a second block.
  const std::size_t tailSize = left <= 55 ? 64 : 128;
  const uint64_t bits = static_cast<uint64_t>(bytes.size()) * 8;
  for (std::size_t i = 0; i < 8; ++i) tail[tailSize - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
  for (std::size_t offset = 0; offset < tailSize; offset += 64) Compress(state, tail.data() + offset);

  std::array<uint8_t, 16> digest;
  // Byte i comes from state word i / 4, lowest byte first, so the low byte of state[0] is digest
  // byte 0.
  for (std::size_t i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(state[i / 4] >> (8 * (i % 4)));
  return digest;
}

std::string Md5HexDigest(std::string_view bytes) {
  const std::array<uint8_t, 16> digest = Md5Digest(bytes);
  const HexPairTable& table = HexPairs();
  std::string hex;
  hex.reserve(32);
  for (std::size_t k = 0; k < 8; ++k) {
    // The pair is packed low byte first, so the table's entry lists the two digits of digest[2k]
    // before those of digest[2k + 1].
    const auto v = static_cast<uint16_t>(digest[2 * k] | digest[2 * k + 1] << 8);
    // Only the table's letters A to F are at or above 'A'; each is shifted to lower case, and
    // digits pass unchanged.
    for (char ch : table.Entry(v)) hex.push_back(ch >= 'A' ? static_cast<char>(ch - 'A' + 'a') : ch);
  }
  return hex;
}

}  // namespace kelo
