/*
 * Tests the MD5 hex digest against fixed answers, whose lengths sit on both sides of each padding
 * edge, and against test::TomMd5 for every prefix of 300 random bytes. It then checks the whole
 * HexPairs table, which spells each 16-bit value as four upper-case hex digits with its low byte
 * first.
 */
#include "scene/Umd5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/scene/CryptoTestSupport.h"

namespace kelo {
namespace {

// One fixed answer: the input and the lower-case hex digest Md5HexDigest must give for it.
struct Known {
  std::string input;
  const char* hex;
};

TEST(Md5HexDigestTest, KnownAnswers) {
  const Known kCases[] = {
      // RFC 1321, appendix A.5.
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // The padding edges: 55 bytes is the longest single block (0x80 at byte 55, 440 in bytes 56..59); 56
      // and
      // 64 need a second block; 119 and 120 straddle the third.
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
      {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
      {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
      {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
      {std::string(119, 'a'), "8a7bd0732ed6a28ce75f6dabc90e1613"},
      {std::string(120, 'a'), "5f61c0ccad4cac44c75ff505e1f1e537"},
      {std::string(1000, 'a'), "cabe45dcc9ae5b66ba86600cca6b8ba8"},
  };
  for (const Known& c : kCases) {
    // The message gives the size rather than the bytes, since the inputs run to 1000 of them.
    EXPECT_EQ(Md5HexDigest(c.input), c.hex) << "input of " << c.input.size() << " bytes";
  }
}

// Every length across the first few blocks, every byte value, against an independent MD5.
TEST(Md5HexDigestTest, MatchesIndependentMd5) {
  const std::string data = test::RandomBytes(300, 1);
  // n runs from 0 to 300 inclusive, so the empty input and every length through four whole 64-byte
  // blocks and most of a fifth are met.
  for (std::size_t n = 0; n <= data.size(); ++n) {
    const auto digest = test::TomMd5(std::string_view(data).substr(0, n));
    std::string hex;
    for (uint8_t b : digest) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", b);
      hex += two;
    }
    // ASSERT stops at the first wrong length, so one fault does not print hundreds of failures.
    ASSERT_EQ(Md5HexDigest(std::string_view(data).substr(0, n)), hex) << "length " << n;
  }
}

TEST(HexPairTableTest, LowByteFirstUpperCase) {
  const HexPairTable& table = HexPairs();
  EXPECT_EQ(table.Entry(0x12AB), "AB12");
  EXPECT_EQ(table.Entry(0x00FF), "FF00");
  EXPECT_EQ(table.Entry(0xFF00), "00FF");
  EXPECT_EQ(table.Entry(0x0000), "0000");
  EXPECT_EQ(table.Entry(0x0A0B), "0B0A");
  // v is 32-bit so the loop can reach 65536 and end; a 16-bit counter would wrap to 0 and never
  // stop.
  for (uint32_t v = 0; v < 65536; ++v) {
    char expected[5];
    std::snprintf(expected, sizeof expected, "%02X%02X", static_cast<unsigned>(v & 0xFF),
                  static_cast<unsigned>((v >> 8) & 0xFF));
    ASSERT_EQ(table.Entry(static_cast<uint16_t>(v)), expected) << "entry " << v;
  }
}

}  // namespace
}  // namespace kelo
