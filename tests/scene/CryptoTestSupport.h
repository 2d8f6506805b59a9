// Test support: libtomcrypt's MD5 and RC6 (the independent implementations that ours are checked against),
// random bytes, and a byte comparison that reports where two buffers part.
#pragma once

#include <gtest/gtest.h>
#include <tomcrypt.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "scene/RC6.h"

namespace kelo::test {

inline std::array<uint8_t, 16> TomMd5(std::string_view bytes) {
  hash_state md;
  std::array<uint8_t, 16> digest;
  md5_init(&md);
  md5_process(&md, reinterpret_cast<const unsigned char*>(bytes.data()),
              static_cast<unsigned long>(bytes.size()));
  md5_done(&md, digest.data());
  return digest;
}

// RC6-32/20 under a user key of any length libtomcrypt takes (8 to 128 bytes).
class TomRc6 {
 public:
  explicit TomRc6(std::string_view key) {
    if (rc6_setup(reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()), 20,
                  &key_) != CRYPT_OK) {
      throw std::runtime_error("rc6_setup failed");
    }
  }
  // The 64-byte key of a key array, words little-endian.
  static std::string KeyBytes(const Rc6KeyArray& key) {
    std::string bytes;
    for (uint32_t w : key) {
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(w >> (8 * i)));
    }
    return bytes;
  }
  // ECB over the whole blocks of `data`; a tail stays as it is.
  std::string Encrypt(std::string data) {
    for (std::size_t i = 0; i + 16 <= data.size(); i += 16) {
      auto* p = reinterpret_cast<unsigned char*>(data.data() + i);
      rc6_ecb_encrypt(p, p, &key_);
    }
    return data;
  }
  std::string Decrypt(std::string data) {
    for (std::size_t i = 0; i + 16 <= data.size(); i += 16) {
      auto* p = reinterpret_cast<unsigned char*>(data.data() + i);
      rc6_ecb_decrypt(p, p, &key_);
    }
    return data;
  }

 private:
  symmetric_key key_;
};

inline std::string RandomBytes(std::size_t n, uint32_t seed) {
  std::string bytes(n, '\0');
  uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
  for (char& c : bytes) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

// Equal, or where the first difference is (instead of printing both buffers).
inline testing::AssertionResult SameBytes(std::string_view actual, std::string_view expected) {
  const std::size_t n = std::min(actual.size(), expected.size());
  std::size_t i = 0;
  while (i < n && actual[i] == expected[i]) ++i;
  if (i == n && actual.size() == expected.size()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size()
                                     << ", first difference at byte " << i;
}

}  // namespace kelo::test
