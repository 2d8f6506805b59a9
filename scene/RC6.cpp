/*
 * Implements the RC6 routines that RC6.h declares: turning a key text into key words and round
 * keys, the single-block cipher in both directions, multi-block decryption dispatched to a SIMD
 * kernel, and the two stream functions. A stream call checks its arguments, builds an Rc6Context
 * from the key text, then lets Pump move buffer-sized pieces from source to dest, encrypting or
 * decrypting each piece in place. The available paths and the fastest path are computed once, in
 * function-local statics.
 */
#include "scene/RC6.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "scene/Rc6Kernels.h"

namespace kelo {

using rc6::Rotl;
using rc6::Rotr;

namespace {

// The schedule's starting value S[0] and the increment added to each following S[i], with
// wrap-around modulo 2^32.
constexpr uint32_t kP32 = 0xB7E15163;
constexpr uint32_t kQ32 = 0x9E3779B9;

// Stream buffers: a whole number of blocks, large enough that the stream calls cost nothing next to the
// cipher, small enough to stay in the cache.
constexpr std::size_t kBufferBytes = 128 * 1024;

// Little-endian whatever the host order: bytes 01 02 03 04 load as 0x04030201.
uint32_t Load32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
void Store32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

Status ReadExactly(Stream& source, uint8_t* buffer, std::size_t size) {
  const Result<std::size_t> got = source.Read(buffer, size);
  if (!got) return got.status();
  // A short read becomes Malformed, so callers can tell a truncated source apart from the stream's
  // own errors.
  if (*got != size) return Status(StatusCode::Malformed, "the source ends before the given count of bytes");
  return {};
}

// An empty key text is allowed only where it means "copy".
Status CheckArguments(UStringView keyText, int64_t count, bool copyAllowed) {
  if (count < 0) return Status(StatusCode::Io, "negative byte count");
  // Only with copyAllowed does an empty key text pass; every other length but 32 fails, so
  // EncryptStream with an empty key text fails with "has 0 characters".
  if ((!copyAllowed || !keyText.empty()) && keyText.size() != kRc6KeyTextLength) {
    return Status(StatusCode::Io,
                  "RC6 key text has " + std::to_string(keyText.size()) + " characters instead of 32");
  }
  return {};
}

std::size_t BufferSize(int64_t count) {
  // Clamped between one block and kBufferBytes: a count of 0 gives 16 bytes, 100 gives 100, 1 MiB
  // gives 128 KiB. kBufferBytes is a multiple of 16, so every full piece holds whole blocks.
  return static_cast<std::size_t>(std::min<int64_t>(kBufferBytes, std::max<int64_t>(count, kRc6BlockBytes)));
}

// Moves `count` bytes from source to dest in buffer-sized pieces, each passed through `transform` (which
// gets the piece and its length) on the way.
template <class Transform>
Status Pump(Stream& dest, Stream& source, int64_t count, Transform transform) {
  std::vector<uint8_t> buffer(BufferSize(count));
  for (int64_t left = count; left > 0;) {
    const auto n = static_cast<std::size_t>(std::min<int64_t>(left, static_cast<int64_t>(buffer.size())));
    if (Status read = ReadExactly(source, buffer.data(), n); !read) return read;
    transform(buffer.data(), n);
    if (Status written = dest.Write(buffer.data(), n); !written) return written;
    left -= static_cast<int64_t>(n);
  }
  return {};
}

Rc6Path DetectFastestPath() {
  const auto paths = Rc6AvailablePaths();
  // The list runs portable, sse2, avx2, so its last entry is the fastest path this processor has.
  return paths.back();
}

}  // namespace

Rc6KeyArray Rc6PrepareKey(UStringView keyText) {
  if (keyText.size() != kRc6KeyTextLength) {
    throw Error("RC6 key text has " + std::to_string(keyText.size()) + " characters instead of 32");
  }
  Rc6KeyArray key{};
  for (std::size_t k = 0; k < 8; ++k) {
    // Character 4k fills the low 16 bits and 4k+1 the high 16; the odd words stay zero from key{}.
    key[2 * k] = uint32_t{keyText[4 * k]} | uint32_t{keyText[4 * k + 1]} << 16;
  }
  return key;
}

Rc6RoundKeys Rc6KeySchedule(const Rc6KeyArray& key, std::size_t keyBytes) {
  if (keyBytes > kRc6KeyBytes) throw Error("RC6 key longer than 64 bytes");
  // At least one word, so the mixing loop has an l[j] even for keyBytes 0; 64 bytes give 16 words,
  // 5 bytes give 2.
  const std::size_t c = std::max<std::size_t>(1, (keyBytes + 3) / 4);
  std::array<uint32_t, 16> l{};
  std::copy_n(key.begin(), c, l.begin());
  // Keeps only the used bytes of a partial last word: for keyBytes 5, l[1] is masked to its low
  // byte.
  if (keyBytes % 4 != 0) l[c - 1] &= (uint32_t{1} << (8 * (keyBytes % 4))) - 1;

  Rc6RoundKeys s;
  s[0] = kP32;
  for (std::size_t i = 1; i < s.size(); ++i) s[i] = s[i - 1] + kQ32;
  uint32_t a = 0, b = 0;
  std::size_t i = 0, j = 0;
  // 3 * max(c, 44) steps, which is 132 for package keys.
  for (std::size_t step = 0, steps = 3 * std::max(c, s.size()); step < steps; ++step) {
    a = s[i] = Rotl(s[i] + a + b, 3);
    b = l[j] = Rotl(l[j] + a + b, a + b);
    i = (i + 1) % s.size();
    j = (j + 1) % c;
  }
  return s;
}

void Rc6DecryptBlock(const Rc6RoundKeys& s, uint8_t* block) {
  uint32_t a = Load32(block), b = Load32(block + 4), c = Load32(block + 8), d = Load32(block + 12);
  // Undoes the final whitening of encryption, the rounds then run from 20 down to 1.
  c -= s[2 * kRc6Rounds + 3];
  a -= s[2 * kRc6Rounds + 2];
  for (std::size_t i = kRc6Rounds; i >= 1; --i) {
    const uint32_t oldA = a;
    a = d;
    d = c;
    c = b;
    b = oldA;
    // b and d are the words a round leaves unchanged, so t and u come out the same as they did
    // during encryption.
    const uint32_t u = Rotl(d * (2 * d + 1), 5);
    const uint32_t t = Rotl(b * (2 * b + 1), 5);
    c = Rotr(c - s[2 * i + 1], t) ^ u;
    a = Rotr(a - s[2 * i], u) ^ t;
  }
  d -= s[1];
  b -= s[0];
  Store32(block, a);
  Store32(block + 4, b);
  Store32(block + 8, c);
  Store32(block + 12, d);
}

void Rc6EncryptBlock(const Rc6RoundKeys& s, uint8_t* block) {
  uint32_t a = Load32(block), b = Load32(block + 4), c = Load32(block + 8), d = Load32(block + 12);
  b += s[0];
  d += s[1];
  for (std::size_t i = 1; i <= kRc6Rounds; ++i) {
    const uint32_t t = Rotl(b * (2 * b + 1), 5);
    const uint32_t u = Rotl(d * (2 * d + 1), 5);
    a = Rotl(a ^ t, u) + s[2 * i];
    c = Rotl(c ^ u, t) + s[2 * i + 1];
    const uint32_t oldA = a;
    a = b;
    b = c;
    c = d;
    d = oldA;
  }
  a += s[2 * kRc6Rounds + 2];
  c += s[2 * kRc6Rounds + 3];
  Store32(block, a);
  Store32(block + 4, b);
  Store32(block + 8, c);
  Store32(block + 12, d);
}

std::span<const Rc6Path> Rc6AvailablePaths() {
#if defined(KELO_RC6_X86)
  static constexpr std::array<Rc6Path, 3> kWithAvx2 = {Rc6Path::kPortable, Rc6Path::kSse2, Rc6Path::kAvx2};
  static const bool avx2 = rc6::CpuHasAvx2();
  // SSE2 is listed on every KELO_RC6_X86 build, AVX2 only when CpuHasAvx2 reports it.
  return std::span<const Rc6Path>(kWithAvx2.data(), avx2 ? 3 : 2);
#else
  static constexpr std::array<Rc6Path, 1> kPortableOnly = {Rc6Path::kPortable};
  return kPortableOnly;
#endif
}

Rc6Path Rc6FastestPath() {
  static const Rc6Path fastest = DetectFastestPath();
  return fastest;
}

const char* Rc6PathName(Rc6Path path) {
  static constexpr std::array<const char*, 3> kNames = {"portable", "sse2", "avx2"};
  // Indexed by the enum's value, so this order must match the order of Rc6Path.
  return kNames[static_cast<std::size_t>(path)];
}

void Rc6DecryptBlocks(const Rc6RoundKeys& s, uint8_t* data, std::size_t blocks, Rc6Path path) {
  const auto available = Rc6AvailablePaths();
  if (std::find(available.begin(), available.end(), path) == available.end()) {
    throw Error(std::string("RC6 path not available on this processor: ") + Rc6PathName(path));
  }
  std::size_t done = 0;
#if defined(KELO_RC6_X86)
  // A kernel returns how many blocks it did, in multiples of its step (24 for AVX2, 8 for SSE2).
  // With 30 blocks on AVX2 the kernel does 24 and the loop does 6; on the portable path done stays
  // 0.
  if (path == Rc6Path::kAvx2) done = rc6::DecryptBlocksAvx2(s.data(), data, blocks);
  if (path == Rc6Path::kSse2) done = rc6::DecryptBlocksSse2(s.data(), data, blocks);
#endif
  for (std::size_t i = done; i < blocks; ++i) Rc6DecryptBlock(s, data + i * kRc6BlockBytes);
}

void Rc6EncryptBlocks(const Rc6RoundKeys& s, uint8_t* data, std::size_t blocks) {
  for (std::size_t i = 0; i < blocks; ++i) Rc6EncryptBlock(s, data + i * kRc6BlockBytes);
}

void Rc6Context::SetKeyText(UStringView keyText) { roundKeys_ = Rc6KeySchedule(Rc6PrepareKey(keyText)); }

Status DecryptStream(Stream& dest, Stream& source, UStringView keyText, int64_t count) {
  if (Status checked = CheckArguments(keyText, count, true); !checked) return checked;
  if (keyText.empty()) {
    if (count == 0) {
      // For a copy, a count of 0 means the whole source from its start, hence the seek before the
      // size.
      if (Status seek = source.Seek(0); !seek) return seek;
      const Result<int64_t> size = source.Size();
      if (!size) return size.status();
      count = *size;
    }
    return Pump(dest, source, count, [](uint8_t*, std::size_t) {});
  }
  Rc6Context context;
  context.SetKeyText(keyText);
  // Whole blocks first; the count of the last piece is rounded down to whole blocks.
  const int64_t whole = count / static_cast<int64_t>(kRc6BlockBytes) * static_cast<int64_t>(kRc6BlockBytes);
  // The plain bytes of the last whole block: what a tail is read over.
  std::array<uint8_t, kRc6BlockBytes> last{};
  // Every piece of a whole-block count is a multiple of 16, so n / 16 covers the piece. The copy
  // keeps the last block of each piece, so after the loop `last` holds the plain bytes of the
  // final whole block, or zeros when whole is 0.
  const Status blocks = Pump(dest, source, whole, [&](uint8_t* data, std::size_t n) {
    context.DecryptBlocks(data, n / kRc6BlockBytes);
    std::memcpy(last.data(), data + n - kRc6BlockBytes, kRc6BlockBytes);
  });
  if (!blocks) return blocks;
  if (count != whole) {
    const auto t = static_cast<std::size_t>(count - whole);
    // The t tail bytes overwrite only the front of `last`, while the remaining 16 - t bytes stay
    // from the previous plain block. For a count of 37, whole is 32 and t is 5.
    if (Status read = ReadExactly(source, last.data(), t); !read) return read;
    Rc6DecryptBlock(context.RoundKeys(), last.data());
    return dest.Write(last.data(), t);
  }
  return {};
}

Status EncryptStream(Stream& dest, Stream& source, UStringView keyText, int64_t count) {
  if (Status checked = CheckArguments(keyText, count, false); !checked) return checked;
  Rc6Context context;
  context.SetKeyText(keyText);
  return Pump(dest, source, count,
              [&](uint8_t* data, std::size_t n) { context.EncryptBlocks(data, n / kRc6BlockBytes); });
}

}  // namespace kelo
