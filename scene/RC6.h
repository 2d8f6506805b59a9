// RC6-32/20 as scene packages use it: the key derived from a key text, the key schedule, the block cipher in
// both directions (several independent ECB blocks at once, with SIMD where the processor has it), and the
// decryption of a whole package stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "framework/Text.h"
#include "scene/Stream.h"

namespace kelo {

inline constexpr std::size_t kRc6Rounds = 20;
inline constexpr std::size_t kRc6BlockBytes = 16;
inline constexpr std::size_t kRc6KeyBytes = 64;  // the key length that packages use
inline constexpr std::size_t kRc6KeyTextLength = 32;

// The 64-byte user key as 16 little-endian words.
using Rc6KeyArray = std::array<uint32_t, 16>;
// The 2r + 4 = 44 round keys S[0..43].
using Rc6RoundKeys = std::array<uint32_t, 44>;

// The key array of a 32-character key text: w[2k] = c[4k] + 65536 * c[4k + 1] and w[2k + 1] = 0 for k = 0..7,
// so characters 2, 3, 6, 7, ... do not enter the key. Throws kelo::Error for a key text of another length.
Rc6KeyArray Rc6PrepareKey(UStringView keyText);

// The RC6-32/20 key schedule over the first `keyBytes` bytes (0 to 64) of `key`, bytes taken little-endian
// from the words. Packages use the 64-byte form; shorter keys serve the published test vectors.
Rc6RoundKeys Rc6KeySchedule(const Rc6KeyArray& key, std::size_t keyBytes = kRc6KeyBytes);

// One 16-byte block in place (words A, B, C, D little-endian).
void Rc6DecryptBlock(const Rc6RoundKeys& s, uint8_t* block);
void Rc6EncryptBlock(const Rc6RoundKeys& s, uint8_t* block);

// How many blocks at once are decrypted: the portable code runs everywhere and is exact; the SIMD paths exist
// on x86-64 and are chosen at run time when the processor has them.
enum class Rc6Path { kPortable, kSse2, kAvx2 };
// The paths this processor can run, the portable one first.
std::span<const Rc6Path> Rc6AvailablePaths();
// The fastest of them.
Rc6Path Rc6FastestPath();
const char* Rc6PathName(Rc6Path path);

// Decrypts `blocks` consecutive 16-byte blocks in place, each on its own (ECB). Throws kelo::Error when
// `path` is not available on this processor.
void Rc6DecryptBlocks(const Rc6RoundKeys& s, uint8_t* data, std::size_t blocks,
                      Rc6Path path = Rc6FastestPath());
void Rc6EncryptBlocks(const Rc6RoundKeys& s, uint8_t* data, std::size_t blocks);

// The cipher state of one key text: its round keys.
class Rc6Context {
 public:
  // Rc6PrepareKey then Rc6KeySchedule; replaces the round keys.
  void SetKeyText(UStringView keyText);

  const Rc6RoundKeys& RoundKeys() const { return roundKeys_; }

  void DecryptBlocks(uint8_t* data, std::size_t blocks) const { Rc6DecryptBlocks(roundKeys_, data, blocks); }
  void EncryptBlocks(uint8_t* data, std::size_t blocks) const { Rc6EncryptBlocks(roundKeys_, data, blocks); }

 private:
  Rc6RoundKeys roundKeys_{};
};

// Reads `count` bytes of `source` from its position and writes as many decrypted bytes to `dest` at its
// position: whole 16-byte blocks decrypt exactly; a tail of t = 1..15 bytes is read over the plain bytes of
// the last whole block (zeros when there is none), the 16 bytes are decrypted and their first t written. With
// an empty key text the bytes are copied unchanged, and a count of 0 then copies the whole source from its
// start. Fails if anything failed (a stream error, a source that ends before `count` bytes, a negative
// count, a key text of the wrong length); what was written stays written. Bytes move in large reads and
// writes; memory does not grow with `count`.
Status DecryptStream(Stream& dest, Stream& source, UStringView keyText, int64_t count);

// The sealing direction: encrypts the whole blocks of `count` bytes of `source` into `dest` and copies the
// tail of 0 to 15 bytes unchanged; fails as DecryptStream does.
Status EncryptStream(Stream& dest, Stream& source, UStringView keyText, int64_t count);

}  // namespace kelo
