/*
 * Checks the RC6 block cipher against fixed vectors, against libtomcrypt through the test support,
 * and across every multi-block path the processor offers. Keys enter the cipher as a word array,
 * either packed from raw bytes or derived from a key text by Rc6PrepareKey. Rc6KeySchedule expands
 * that array into round keys, which the single-block and multi-block encrypt and decrypt calls
 * share.
 */
#include "scene/RC6.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/scene/CryptoTestSupport.h"

namespace kelo {
namespace {

// Reads two hex digits per byte; a trailing odd digit is dropped because the loop needs i + 1 <
// size.
std::string FromHex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return bytes;
}

// Packs bytes little-endian into 32-bit words: byte i goes to word i / 4 at bit 8 * (i % 4). For
// example, bytes 01 23 45 67 give word 0x67452301.
Rc6KeyArray KeyArrayOf(std::string_view bytes) {
  Rc6KeyArray key{};
  for (std::size_t i = 0; i < bytes.size(); ++i)
    key[i / 4] |= uint32_t{static_cast<uint8_t>(bytes[i])} << (8 * (i % 4));
  return key;
}

uint8_t* Bytes(std::string& s) { return reinterpret_cast<uint8_t*>(s.data()); }

// The test vectors of the RC6 paper (Rivest, Robshaw, Sidney, Yin, "The RC6 Block Cipher", v1.1).
TEST(Rc6Test, PaperVectors) {
  struct Vector {
    const char* key;
    const char* plain;
    const char* cipher;
  };
  const Vector kVectors[] = {
      {"00000000000000000000000000000000", "00000000000000000000000000000000",
       "8fc3a53656b1f778c129df4e9848a41e"},
      {"0123456789abcdef0112233445566778", "02132435465768798a9bacbdcedfe0f1",
       "524e192f4715c6231f51f6367ea43f18"},
      {"000000000000000000000000000000000000000000000000", "00000000000000000000000000000000",
       "6cd61bcb190b30384e8a3f168690ae82"},
      {"0123456789abcdef0112233445566778899aabbccddeeff0", "02132435465768798a9bacbdcedfe0f1",
       "688329d019e505041e52e92af95291d4"},
      {"0000000000000000000000000000000000000000000000000000000000000000", "00000000000000000000000000000000",
       "8f5fbd0510d15fa893fa3fda6e857ec2"},
      {"0123456789abcdef0112233445566778899aabbccddeeff01032547698badcfe", "02132435465768798a9bacbdcedfe0f1",
       "c8241816f0d7e48920ad16a1674e5d48"},
  };
  for (const Vector& v : kVectors) {
    const std::string key = FromHex(v.key);
    // The byte length is passed so that 16-, 24- and 32-byte keys are scheduled at their own size
    // rather than as a full array.
    const Rc6RoundKeys s = Rc6KeySchedule(KeyArrayOf(key), key.size());
    std::string block = FromHex(v.plain);
    Rc6EncryptBlock(s, Bytes(block));
    EXPECT_EQ(block, FromHex(v.cipher)) << "key " << v.key;
    // Decrypting the cipher text in place must give back the plain text.
    Rc6DecryptBlock(s, Bytes(block));
    EXPECT_EQ(block, FromHex(v.plain)) << "key " << v.key;
  }
}

// Only the first two of each four UTF-16 characters count: word 2k holds character 4k in its low
// half and 4k+1 in its high half, and odd words stay zero. For '0' and '1' that gives 0x00310030.
TEST(Rc6Test, PrepareKeyTakesCharactersZeroAndOneOfEachFour) {
  const UString text = u"0123456789abcdefghijklmnopqrstuv";
  const Rc6KeyArray key = Rc6PrepareKey(text);
  for (std::size_t k = 0; k < 8; ++k) {
    EXPECT_EQ(key[2 * k], uint32_t{text[4 * k]} | uint32_t{text[4 * k + 1]} << 16) << "word " << 2 * k;
    EXPECT_EQ(key[2 * k + 1], 0u) << "word " << 2 * k + 1;
  }
  // A 31-character text and an empty one are both refused with an Error.
  EXPECT_THROW(Rc6PrepareKey(u"0123456789abcdef0123456789abcde"), Error);
  EXPECT_THROW(Rc6PrepareKey(u""), Error);
}

// 64-byte keys (random ones and those of real key texts) against libtomcrypt, both directions, on every
// multi-block path this processor has and across block counts that leave the SIMD lanes part-filled.
TEST(Rc6Test, MatchesIndependentRc6WithSixtyFourByteKeys) {
  std::vector<Rc6KeyArray> keys;
  for (uint32_t seed = 1; seed <= 4; ++seed) keys.push_back(KeyArrayOf(test::RandomBytes(64, seed)));
  keys.push_back(Rc6PrepareKey(u"9e107d9d372bb6826bd81d3542a419d6"));
  keys.push_back(Rc6PrepareKey(u"ffffffffffffffffffffffffffffffff"));
  for (const Rc6KeyArray& key : keys) {
    test::TomRc6 reference(test::TomRc6::KeyBytes(key));
    // Scheduled without a length, as these 64-byte keys fill the whole array.
    const Rc6RoundKeys s = Rc6KeySchedule(key);
    // The counts sit just below, at and above multiples of 8, plus larger runs.
    for (std::size_t blocks : {1u, 7u, 8u, 23u, 24u, 25u, 100u, 1027u}) {
      const std::string plain = test::RandomBytes(16 * blocks, static_cast<uint32_t>(blocks));
      std::string ours = plain;
      // Encryption runs on the default path only; decryption is checked below on each path.
      Rc6EncryptBlocks(s, Bytes(ours), blocks);
      const std::string cipher = reference.Encrypt(plain);
      ASSERT_TRUE(test::SameBytes(ours, cipher)) << blocks << " blocks";
      // Decrypting random bytes, not just our own cipher text, catches paths that are only
      // self-consistent.
      const std::string decrypted = reference.Decrypt(test::RandomBytes(16 * blocks, 99));
      for (Rc6Path path : Rc6AvailablePaths()) {
        SCOPED_TRACE(std::string("path ") + Rc6PathName(path) + ", " + std::to_string(blocks) + " blocks");
        std::string data = cipher;
        Rc6DecryptBlocks(s, Bytes(data), blocks, path);
        ASSERT_TRUE(test::SameBytes(data, plain));
        data = test::RandomBytes(16 * blocks, 99);
        Rc6DecryptBlocks(s, Bytes(data), blocks, path);
        ASSERT_TRUE(test::SameBytes(data, decrypted));
      }
    }
  }
}

TEST(Rc6Test, ReportsPaths) {
  const auto paths = Rc6AvailablePaths();
  ASSERT_FALSE(paths.empty());
  // The portable path is always listed first, and the last one listed is the one Rc6FastestPath
  // picks.
  EXPECT_EQ(paths.front(), Rc6Path::kPortable);
  EXPECT_EQ(Rc6FastestPath(), paths.back());
  std::string names;
  for (Rc6Path p : paths) names += std::string(Rc6PathName(p)) + " ";
  // Puts the path names in the test report's output so runs record which paths were exercised.
  RecordProperty("rc6_paths", names);
#if defined(__x86_64__) || defined(_M_X64)
  EXPECT_GE(paths.size(), 2u) << "SSE2 is part of every x86-64 processor";
#endif
}

}  // namespace
}  // namespace kelo
