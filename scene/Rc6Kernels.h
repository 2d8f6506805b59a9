// The multi-block RC6 decryption kernels behind Rc6DecryptBlocks. Each decrypts as many of the `blocks` as
// its lane width allows and returns how many it did; the caller finishes the rest with the portable code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelo::rc6 {

constexpr int kRounds = 20;

inline uint32_t Rotl(uint32_t x, uint32_t n) {
  n &= 31;
  return (x << n) | (x >> ((32 - n) & 31));
}
inline uint32_t Rotr(uint32_t x, uint32_t n) {
  n &= 31;
  return (x >> n) | (x << ((32 - n) & 31));
}

std::size_t DecryptBlocksSse2(const uint32_t* s, uint8_t* data, std::size_t blocks);
std::size_t DecryptBlocksAvx2(const uint32_t* s, uint8_t* data, std::size_t blocks);
bool CpuHasAvx2();

}  // namespace kelo::rc6
